#pragma once

#include "base/Failure.h"
#include "device/DeviceFiles.h"
#include "device/UpdateRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace device {

// Copies of a device's whole pair on the PC, kept before every update so that the
// device can go back to the courses it had: one folder per serial number, in it one
// folder per copy (named by the UTC time it was taken, so names sort by age; the
// name is the copy's id) with golf.db and golf.inf. The newest kKept copies of each
// device stay. A copy is written under a temporary name, flushed and renamed into
// place, so a crash leaves a whole copy or none. golf.db streams from the device to
// the copy, so a large database is never held whole.
//
// Beside the copies, in the same folder: the records of the updates this PC wrote
// to the device (what each golf.inf vouches for, UpdateRecord), one file per
// digest, and the serial number itself (serial.inf), which names the device when
// its folder name is a short form.
class PairBackups {
public:
    static constexpr int kKept = 3;
    // The records of the latest updates that stay besides those of the kept copies:
    // the pair on the device is one of them, or one of the copies.
    static constexpr int kRecordsKept = kKept + 1;
    // A folder name of a serial number up to this long is the serial number itself,
    // encoded; a longer one (the file system's limit is 255 bytes) gets a short form.
    static constexpr qsizetype kLongestPlainName = 255;

    explicit PairBackups(QString rootFolder = defaultRoot());

    // $XDG_DATA_HOME/corvane-ride/backups (~/.local/share/... when that is unset).
    static QString defaultRoot();
    const QString &rootFolder() const { return root_; }

    // The folder of one device. Bytes of the serial number that are not letters,
    // digits, "-", "_" or "." are written as "%" and two hex digits, so every serial
    // number names one folder of its own and never leaves the root. A name longer
    // than kLongestPlainName becomes its first characters, "~" and 32 hex digits of
    // the SHA-256 of the serial number: stable, and never the name of a shorter
    // serial number, whose names hold no "~".
    QString deviceFolder(const QByteArray &serial) const;
    static QString folderNameOf(const QByteArray &serial);

    // Keeps the pair in the device's dbFolder (a device folder text ending in "\")
    // when it is whole for serial, unless the newest copy already holds the same
    // pair. Answers the folder of the copy that holds the pair, or the empty text
    // when there was no whole pair to keep (or the device failed while it was read:
    // the install that follows finds out what the device does). The copy spare (the
    // one a restore is about to write back) is not dropped to make room. Throws
    // base::Failure when the copy cannot be written on this PC.
    QString keep(DeviceFiles &files, const QString &dbFolder, const QByteArray &serial, const QString &spare = {});

    // The copies of a device, oldest first.
    QStringList copies(const QByteArray &serial) const;
    // The newest copy's folder, or the empty text.
    QString newest(const QByteArray &serial) const;
    // The copy with this id (its folder's name), or the empty text.
    QString copyWithId(const QByteArray &serial, const QString &id) const;
    static QString idOf(const QString &copyFolder);

    // Notes what an update wrote to the device; the records of copies gone and of
    // older updates go. Throws base::Failure when the record cannot be written.
    void record(const QByteArray &serial, const UpdateRecord &record);
    // The record of the update whose golf.inf holds digest, when this PC wrote one.
    std::optional<UpdateRecord> recordOf(const QByteArray &serial, const QByteArray &digest) const;

    // The serial numbers of the devices whose copies or records are kept here.
    QList<QByteArray> keptSerials() const;

private:
    enum class Comparison { Same, Differs, NotWhole };

    Comparison compareWithCopy(DeviceFiles &files, const QString &databasePath, const QByteArray &serial,
                               const QByteArray &expected, const QString &copy) const;
    QString writeCopy(DeviceFiles &files, const QString &databasePath, const QByteArray &info, const QByteArray &serial,
                      const QByteArray &expected, const QString &spare);
    // The folder of the device, made, with its serial number beside the copies.
    QString makeDeviceFolder(const QByteArray &serial) const;
    void dropOldCopies(const QByteArray &serial, const QString &spare);
    void dropOldRecords(const QByteArray &serial);
    QString recordPath(const QByteArray &serial, const QByteArray &digest) const;

    QString root_;
};

} // namespace device
