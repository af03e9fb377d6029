#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/Turn.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class QFile;

namespace device {

// The device refused to create a file; the number is its last-error code.
class CreateRefused : public base::Failure {
public:
    explicit CreateRefused(const base::Failure &failure)
        : base::Failure(failure)
    {
    }
};

// The device's files over the remote-access operations: whole files read and
// copied, renames, deletions and folders. Every failure of the device becomes one
// numbered base::Failure here, with the device's last-error code and its text.
class DeviceFiles {
public:
    // A small device file read whole stops here: a serial file or golf.inf is a few
    // bytes, and a broken or hostile device must not make the program hold gigabytes.
    static constexpr qint64 kTextFileLimit = 64 * 1024;
    static constexpr quint32 kBlockSize = 2048;
    // A copy writes in blocks this large: one round trip per 64 KiB on the link (its
    // largest frame), one system call per 64 KiB on a folder.
    static constexpr quint32 kCopyBlockSize = 64 * 1024;
    // A copy makes the device file durable after every this many bytes: the data not
    // yet on the card stays small, so the last flush, and a Close that waits for the
    // copy to stop, stay short on a slow card.
    static constexpr qint64 kDurableFlushBytes = 8 * 1024 * 1024;

    // turn: given while large files are read and while copies wait for the device;
    // progress: how far a copy has come.
    DeviceFiles(WindowsCE &ce, base::Turn turn, base::Progress &progress);

    WindowsCE &ce() const { return ce_; }
    const base::Turn &turn() const { return turn_; }
    base::Progress &progress() const { return progress_; }

    // The failure of a device error code.
    static base::Failure failureOf(quint32 code);
    // The device's last error as a failure; fallback when the device names none.
    base::Failure lastFailure(quint32 fallback);

    // Modes: 1 read, 2 write, 3 read and write, any other no access.
    CeHandle OpenDeviceFile(const QString &path, qint16 mode, bool create, quint32 attributes);
    // The whole content of a small device file (at most kTextFileLimit bytes), or
    // empty when it cannot be opened. Throws base::Failure when a read fails.
    QByteArray ReadDeviceFile(const QString &path);
    // A small device file; nullopt only when the device says it does not exist.
    std::optional<QByteArray> readSmallFile(const QString &path);
    // A device file of any length, a turn after each block; nullopt only when the
    // device says it does not exist.
    std::optional<QByteArray> readWholeFile(const QString &path);
    // The device file in large blocks, a turn after each.
    void readBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume);
    // The same off the window's thread, which keeps its turns; consume runs on the
    // reading thread.
    void readBlocksOffWindow(const QString &path, const std::function<void(QByteArrayView)> &consume,
                             const std::function<void()> &between = {});
    // The bytes free on the storage that holds path; nullopt when the device cannot
    // tell.
    std::optional<quint64> freeBytes(const QString &path);

    bool exists(const QString &path);
    // A file that is not there is no failure.
    void remove(const QString &path);
    // The same for a large file, whose removal can take a while on a disk or a card:
    // off the window's thread.
    void removeLarge(const QString &path);
    void move(const QString &from, const QString &to);
    // False when from is not there.
    bool moveIfPresent(const QString &from, const QString &to);
    // Makes the folder's entries durable (a card without a journal loses a rename
    // that was not flushed); off the window's thread.
    void flushFolder(const QString &folder);
    // A folder that is there already is no failure.
    void makeFolder(const QString &folder);

    // Copies a local file into a new device file and makes it durable there (flushed,
    // closed without complaint); a failed copy leaves no file behind. The writes run
    // off the window's thread while the window takes turns. Answers the MD5 digest
    // text of the bytes sent. Throws CreateRefused when the device does not create
    // the file, base::Failure for every other failure.
    QByteArray copyFile(const QString &source, const QString &devicePath);

private:
    // Reads an open device file to its end, or to limit bytes, in blocks of
    // blockSize; a turn after each block when withTurns.
    QByteArray readToEnd(CeHandle handle, qint64 limit, quint32 blockSize, bool withTurns);
    void readBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume, bool withTurns);
    // Opens a file for reading; nullopt when the device says it is not there.
    std::optional<CeHandle> openExisting(const QString &path, quint32 fallback);
    QByteArray writeDeviceFile(QFile &file, qint64 length, const QString &devicePath, std::atomic<qint64> &sent,
                               const std::atomic<bool> &stop);

    WindowsCE &ce_;
    base::Turn turn_;
    base::Progress &progress_;
};

} // namespace device
