#pragma once

#include "base/Failure.h"
#include "device/InstalledPair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace device {

// Copies of a device's whole pair on the PC, kept before every update so that the
// device can go back to the courses it had: one folder per serial number, in it one
// folder per copy (named by the UTC time it was taken, so names sort by age) with
// golf.db and golf.inf. The newest kKept copies of each device stay. A copy is
// written under a temporary name, flushed and renamed into place, so a crash leaves
// a whole copy or none.
class PairBackups {
public:
    static constexpr int kKept = 3;

    explicit PairBackups(QString rootFolder = defaultRoot());

    // $XDG_DATA_HOME/corvane-ride/backups (~/.local/share/... when that is unset).
    static QString defaultRoot();
    const QString &rootFolder() const { return root_; }

    // The folder of one device. Bytes of the serial number that are not letters,
    // digits, "-", "_" or "." are written as "%" and two hex digits, so every serial
    // number names one folder of its own and never leaves the root.
    QString deviceFolder(const QByteArray &serial) const;
    static QString folderNameOf(const QByteArray &serial);

    // Hands golf.db's bytes to consume, in order, a block at a time.
    using ReadDatabase = std::function<void(const std::function<void(QByteArrayView)> &consume)>;

    // Keeps pair (as read for serial) when it is whole, unless the newest copy
    // already holds the same golf.inf and golf.db. golf.db is read again as it is
    // copied, block by block, and must give the digest the pair was judged by.
    // Answers the folder of the copy that holds the pair, or the empty text when the
    // pair was not whole. Throws base::Failure when the copy cannot be written.
    QString keep(const InstalledPair &pair, const QByteArray &serial, const ReadDatabase &readDatabase);

    // The copies of a device, oldest first.
    QStringList copies(const QByteArray &serial) const;
    // The newest copy's folder, or the empty text.
    QString newest(const QByteArray &serial) const;

private:
    void dropOldCopies(const QByteArray &serial);

    QString root_;
};

} // namespace device
