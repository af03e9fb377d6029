#pragma once

#include "base/Turn.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace device {

// golf.db and golf.inf as they stand in a device's DB folder, read whole.
struct InstalledPair {
    enum class State {
        Whole, // golf.inf holds the digest of golf.db followed by the serial number
        Broken, // one of the two is missing, or golf.inf does not match golf.db
        Absent, // neither file is there
    };

    std::optional<QByteArray> database;
    std::optional<QByteArray> info;

    State state(const QByteArray &serial) const;
    // The value of golf.inf's version line ("1.08.12.5"), empty when there is none.
    QByteArray version() const;
    // The 32 hex digits of golf.inf's md5sum line, empty when it has none.
    QByteArray infoDigest() const;
};

// The 32 lowercase hex digits of MD5(database + serial): what golf.inf must hold.
QByteArray pairDigest(const QByteArray &database, const QByteArray &serial);

// Reads the pair in dbFolder (a device folder text ending in "\"). A file the
// device does not have is absent; any other device failure throws base::Failure.
InstalledPair readInstalledPair(WindowsCE &ce, const QString &dbFolder, const base::Turn &turn = {});

QString stateName(InstalledPair::State state);

} // namespace device
