#include "DeviceLink.h"

#include "base/LocalFile.h"
#include "device/DeviceFile.h"
#include "device/OffWindowTask.h"
#include "i18n/DeviceTexts.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>
#include <cerrno>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

// The copy flushes the device file after every this many bytes: the data not yet
// on the card stays small, so the last flush, and a Close that waits for the copy
// to stop, stay short on a slow card.
constexpr qint64 kDurableFlushBytes = 8 * 1024 * 1024;
constexpr quint32 kCheckBlockSize = 64 * 1024;

// The device refused to create the copy, with its last-error code.
struct CreateRefused {
    quint32 code;
};

class ProgressScope {
public:
    ProgressScope(base::Progress &progress, qint64 total)
        : progress_(progress)
    {
        progress_.start(total);
    }
    ~ProgressScope() { progress_.finish(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    base::Progress &progress_;
};

} // namespace

void DeviceLink::showCopyFailure(const base::Failure &failure)
{
    noteFailure(failure);
    showMessage(i18n::copyFileMessage(failure.number(), failure.description()), {}, base::MessageIcon::None);
}

bool DeviceLink::makeDeviceDbFolder()
{
    if (ce_.CeCreateDirectory(session_.strDeviceDbFolder) != 0)
        return true;
    const quint32 code = ce_.CeGetLastError();
    if (code == CeError::AlreadyExists || code == CeError::FileExists)
        return true;
    // Without its folder no file can be made there: the copy's one message says why.
    showCopyFailure(lastDeviceFailure(CeError::PathNotFound));
    return false;
}

bool DeviceLink::copyToDevice(const QString &source, const QString &devicePath, QByteArray *sentDigest)
{
    if (!makeDeviceDbFolder())
        return false;

    // The source is streamed block by block, so a large database is never held whole.
    QFile file(source);
    try {
        base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        return false;
    }
    const qint64 length = file.size();
    ProgressScope progress(progress_, length);
    std::atomic<qint64> sent = 0;
    QByteArray digest;
    try {
        // The writes and flushes wait for the card; the window keeps its turns.
        OffWindowTask::run(
            turn_,
            [&](const std::atomic<bool> &stop) { digest = writeDeviceFile(file, length, devicePath, sent, stop); },
            [&] { progress_.advance(sent.load()); });
    } catch (const CreateRefused &refused) {
        noteFailure(base::Failure(int(refused.code), i18n::deviceErrorDescription(refused.code)));
        showMessage(i18n::createFileMessage(refused.code), {}, base::MessageIcon::None);
        return false;
    } catch (const base::Failure &failure) {
        showCopyFailure(failure);
        return false;
    }
    progress_.advance(sent.load());
    if (sentDigest)
        *sentDigest = digest;
    return true;
}

// Runs off the window's thread: touches only the device and the open source file.
QByteArray DeviceLink::writeDeviceFile(QFile &file, qint64 length, const QString &devicePath, std::atomic<qint64> &sent,
                                       const std::atomic<bool> &stop)
{
    const CeHandle handle = OpenDeviceFile(devicePath, 2, true, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        throw CreateRefused{ce_.CeGetLastError()};
    DeviceFile target(ce_, handle, devicePath);
    QCryptographicHash digest(QCryptographicHash::Md5);
    char block[kBlockSize];
    qint64 done = 0;
    auto send = [&](quint32 count) {
        if (file.read(block, count) != qint64(count))
            throw file.error() == QFileDevice::NoError ? base::Failure::fromErrno(EIO, file.fileName())
                                                       : base::Failure::fromFile(file);
        quint32 written = 0;
        const qint32 ok = ce_.CeWriteFile(handle, block, count, written);
        // A refused or short write ends the copy: going on would leave a gap.
        if (ok == 0)
            throw lastDeviceFailure(CeError::WriteFault);
        if (written != count)
            throw base::Failure(int(CeError::WriteFault), i18n::deviceErrorDescription(CeError::WriteFault));
        digest.addData(QByteArrayView(block, count));
        done += count;
        sent = done;
    };
    while (length - done > qint64(kBlockSize)) {
        if (stop)
            throw base::Cancelled();
        send(kBlockSize);
        if (done % kDurableFlushBytes == 0 && ce_.CeFlushFileBuffers(handle) == 0)
            throw lastDeviceFailure(CeError::WriteFault);
    }
    if (length - done > 0)
        send(quint32(length - done));
    if (ce_.CeFlushFileBuffers(handle) == 0)
        throw lastDeviceFailure(CeError::WriteFault);
    if (target.close() == 0)
        throw lastDeviceFailure(CeError::WriteFault);
    target.keep();
    return digest.result();
}

void DeviceLink::readDeviceFileBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        throw lastDeviceFailure(CeError::FileNotFound);
    DeviceFile file(ce_, handle);
    // The check of a copy reads large blocks: one round trip per 64 KiB instead of
    // per 2 KiB.
    QByteArray block(kCheckBlockSize, Qt::Uninitialized);
    while (true) {
        quint32 read = 0;
        if (ce_.CeReadFile(handle, block.data(), kCheckBlockSize, read) == 0)
            throw lastDeviceFailure(CeError::ReadFault);
        if (read == 0)
            break;
        consume(QByteArrayView(block.constData(), std::min(read, kCheckBlockSize)));
        turn_();
    }
}

QByteArray DeviceLink::deviceFileDigest(const QString &path, const QByteArray &text)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    readDeviceFileBlocks(path, [&](QByteArrayView block) { digest.addData(block); });
    digest.addData(text);
    return digest.result();
}

quint64 DeviceLink::deviceFileChecksum(const QString &path)
{
    ContentChecksum checksum;
    readDeviceFileBlocks(path, [&](QByteArrayView block) { checksum.add(block); });
    return checksum.value();
}

bool DeviceLink::deviceFileExists(const QString &path)
{
    const CeHandle handle = ce_.CeCreateFile(path, 0, CeCreation::OpenExisting, CeAttribute::Normal);
    if (handle != kInvalidHandle) {
        ce_.CeCloseHandle(handle);
        return true;
    }
    const quint32 code = ce_.CeGetLastError();
    if (code == CeError::FileNotFound || code == CeError::PathNotFound)
        return false;
    throw lastDeviceFailure(CeError::GenFailure);
}

void DeviceLink::removeDeviceFile(const QString &path)
{
    if (ce_.CeDeleteFile(path) != 0)
        return;
    const quint32 code = ce_.CeGetLastError();
    if (code != CeError::FileNotFound && code != CeError::PathNotFound)
        throw lastDeviceFailure(CeError::GenFailure);
}

void DeviceLink::moveDeviceFile(const QString &from, const QString &to)
{
    if (ce_.CeMoveFile(from, to) == 0)
        throw lastDeviceFailure(CeError::GenFailure);
}

bool DeviceLink::moveDeviceFileIfPresent(const QString &from, const QString &to)
{
    if (ce_.CeMoveFile(from, to) != 0)
        return true;
    const quint32 code = ce_.CeGetLastError();
    if (code == CeError::FileNotFound)
        return false;
    throw lastDeviceFailure(CeError::GenFailure);
}

void DeviceLink::flushDeviceFolder(const QString &folder)
{
    // A folder flush on a card writes its allocation table: off the window's thread.
    OffWindowTask::run(turn_, [&](const std::atomic<bool> &) {
        if (ce_.CeFlushFolder(folder) == 0)
            throw lastDeviceFailure(CeError::WriteFault);
    });
}

} // namespace device
