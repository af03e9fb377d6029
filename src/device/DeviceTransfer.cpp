#include "DeviceLink.h"

#include "device/DeviceFile.h"
#include "i18n/DeviceTexts.h"

#include <QCryptographicHash>
#include <QFile>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

// A durable copy flushes the device file after every this many bytes, so that the
// flush at its end never holds the window for long.
constexpr qint64 kDurableFlushBytes = 8 * 1024 * 1024;
constexpr quint32 kCheckBlockSize = 64 * 1024;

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
    messages_.show(i18n::copyFileMessage(failure.number(), failure.description()), {}, base::MessageIcon::None);
}

bool DeviceLink::CopyFileToDevice(const QString &localSource, const QString &devicePath)
{
    return copyToDevice(localSource, devicePath, nullptr, false);
}

bool DeviceLink::copyToDevice(const QString &source, const QString &devicePath, QByteArray *sentDigest, bool durable)
{
    if (ce_.CeCreateDirectory(session_.strDeviceDbFolder) == 0) {
        const quint32 code = ce_.CeGetLastError();
        if (code != CeError::AlreadyExists && code != CeError::FileExists) {
            messages_.show(i18n::createFolderMessage(int(code), i18n::deviceErrorDescription(code)), {},
                           base::MessageIcon::None);
        }
    }

    // The source is streamed block by block, so a large database is never held whole.
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        showCopyFailure(base::Failure::fromFile(file));
        return false;
    }
    const qint64 length = file.size();

    const CeHandle handle = OpenDeviceFile(devicePath, 2, true, CeAttribute::Normal);
    if (handle == kInvalidHandle) {
        const quint32 code = ce_.CeGetLastError();
        messages_.show(i18n::createFileMessage(code), {}, base::MessageIcon::None);
        return false;
    }
    DeviceFile target(ce_, handle, devicePath);
    ProgressScope progress(progress_, length);
    QCryptographicHash digest(QCryptographicHash::Md5);
    try {
        char block[kBlockSize];
        qint64 sent = 0;
        auto send = [&](quint32 count) {
            if (file.read(block, count) != qint64(count))
                throw file.error() == QFileDevice::NoError ? base::Failure::fromErrno(EIO, source)
                                                           : base::Failure::fromFile(file);
            quint32 written = 0;
            const qint32 ok = ce_.CeWriteFile(handle, block, count, written);
            // A refused or short write ends the copy: going on would leave a gap.
            if (ok == 0)
                throw lastDeviceFailure(CeError::WriteFault);
            if (written != count)
                throw base::Failure(int(CeError::WriteFault), i18n::deviceErrorDescription(CeError::WriteFault));
            if (sentDigest)
                digest.addData(QByteArrayView(block, count));
            sent += count;
            progress_.advance(sent);
        };
        while (length - sent > qint64(kBlockSize)) {
            send(kBlockSize);
            if (durable && sent % kDurableFlushBytes == 0 && ce_.CeFlushFileBuffers(handle) == 0)
                throw lastDeviceFailure(CeError::WriteFault);
            turn_();
        }
        if (length - sent > 0)
            send(quint32(length - sent));
        if (durable && ce_.CeFlushFileBuffers(handle) == 0)
            throw lastDeviceFailure(CeError::WriteFault);
        if (target.close() == 0 && durable)
            throw lastDeviceFailure(CeError::WriteFault);
    } catch (const base::Failure &failure) {
        target.close();
        showCopyFailure(failure);
        return false;
    }
    target.keep();
    if (sentDigest)
        *sentDigest = digest.result();
    return true;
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

void DeviceLink::flushDeviceFolder(const QString &folder)
{
    if (ce_.CeFlushFolder(folder) == 0)
        throw lastDeviceFailure(CeError::WriteFault);
}

} // namespace device
