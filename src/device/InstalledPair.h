#pragma once

#include "device/DeviceFiles.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace device {

// The names of the pair in a device's DB folder, each after its own "\" (the
// folder text ends in "\" already, so a path holds a doubled backslash there).
namespace PairFile {
inline constexpr char16_t kDatabase[] = u"\\golf.db";
inline constexpr char16_t kInfo[] = u"\\golf.inf";
inline constexpr char16_t kStagedDatabase[] = u"\\golf.db.new";
inline constexpr char16_t kStagedInfo[] = u"\\golf.inf.new";
inline constexpr char16_t kOldDatabase[] = u"\\golf.db.old";
inline constexpr char16_t kOldInfo[] = u"\\golf.inf.old";
} // namespace PairFile

// golf.db and golf.inf as they stand in a device's DB folder. Nothing the device
// sends can make this hold much: golf.inf is read no further than a golf.inf can be
// long, golf.db only as a stream into its digest.
struct InstalledPair {
    enum class State {
        Whole, // golf.inf holds the digest of golf.db followed by the serial number
        Broken, // one of the two is missing, or golf.inf does not match golf.db
        Absent, // neither file is there
    };

    // golf.inf's bytes, nullopt when there is none. One longer than
    // DeviceFiles::kTextFileLimit is no golf.inf: infoCut says that it was read no
    // further, and it vouches for nothing.
    std::optional<QByteArray> info;
    bool infoCut = false;
    // The digest text of golf.db followed by the serial number it was read with;
    // nullopt when there is no golf.db.
    std::optional<QByteArray> databaseDigest;

    State state() const;
    // The value of golf.inf's version line ("1.08.12.5"), empty when there is none.
    QByteArray version() const;
    // The 32 hex digits of golf.inf's md5sum line, empty when it has none.
    QByteArray infoDigest() const;

    // The one rule of a pair: golf.inf (its content, when there is one) vouches for
    // golf.db, whose digest with the serial number is databaseDigest (when there is
    // a golf.db), exactly when it holds that digest.
    static State judge(const std::optional<QByteArray> &info, const std::optional<QByteArray> &databaseDigest);
};

// The 32 lowercase hex digits of MD5(database + serial): what golf.inf must hold.
QByteArray pairDigest(const QByteArray &database, const QByteArray &serial);

// Reads the pair in dbFolder (a device folder text ending in "\") for the handheld
// with this serial number. A file the device does not have is absent; any other
// device failure throws base::Failure.
InstalledPair readInstalledPair(DeviceFiles &files, const QString &dbFolder, const QByteArray &serial);

QString stateName(InstalledPair::State state);

} // namespace device
