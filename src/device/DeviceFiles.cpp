#include "DeviceFiles.h"

#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/DeviceFile.h"
#include "device/OffWindowTask.h"
#include "i18n/DeviceTexts.h"

#include <QFile>

#include <cerrno>
#include <limits>

namespace device {

namespace {

// Reads of whole files use large blocks: one round trip per 64 KiB instead of per 2 KiB.
constexpr quint32 kLargeBlockSize = 64 * 1024;
constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

// A copy that the window's close stopped before it was done.
struct CopyStopped { };

class ProgressScope {
public:
    ProgressScope(base::Progress &progress, qint64 total)
        : progress_(progress)
    {
        progress_.start(base::ProgressStep::WriteToHandheld, total);
    }
    ~ProgressScope() { progress_.finish(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    base::Progress &progress_;
};

bool isNotThere(quint32 code)
{
    return code == CeError::FileNotFound || code == CeError::PathNotFound;
}

} // namespace

DeviceFiles::DeviceFiles(WindowsCE &ce, base::Turn turn, base::Progress &progress)
    : ce_(ce)
    , turn_(std::move(turn))
    , progress_(progress)
{
}

base::Failure DeviceFiles::failureOf(quint32 code)
{
    return base::Failure(int(code), i18n::deviceErrorDescription(code));
}

base::Failure DeviceFiles::lastFailure(quint32 fallback)
{
    quint32 code = ce_.CeGetLastError();
    if (code == CeError::Success)
        code = fallback;
    return failureOf(code);
}

CeHandle DeviceFiles::OpenDeviceFile(const QString &path, qint16 mode, bool create, quint32 attributes)
{
    quint32 access = 0;
    switch (mode) {
    case 1:
        access = CeAccess::GenericRead;
        break;
    case 2:
        access = CeAccess::GenericWrite;
        break;
    case 3:
        access = CeAccess::GenericRead | CeAccess::GenericWrite;
        break;
    default:
        break;
    }
    return ce_.CeCreateFile(path, access, create ? CeCreation::CreateNew : CeCreation::OpenExisting, attributes);
}

QByteArray DeviceFiles::readToEnd(CeHandle handle, qint64 limit, quint32 blockSize, bool withTurns)
{
    QByteArray content;
    QByteArray block(blockSize, Qt::Uninitialized);
    while (content.size() < limit) {
        quint32 read = 0;
        const quint32 wanted = quint32(std::min<qint64>(blockSize, limit - content.size()));
        if (ce_.CeReadFile(handle, block.data(), wanted, read) == 0)
            throw lastFailure(CeError::ReadFault);
        if (read == 0)
            break;
        content.append(block.constData(), std::min(read, wanted));
        if (withTurns)
            turn_();
    }
    return content;
}

std::optional<CeHandle> DeviceFiles::openExisting(const QString &path, quint32 fallback)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle != kInvalidHandle)
        return handle;
    const quint32 code = ce_.CeGetLastError();
    if (isNotThere(code))
        return std::nullopt;
    throw failureOf(code == CeError::Success ? fallback : code);
}

QByteArray DeviceFiles::ReadDeviceFile(const QString &path)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        return {};
    DeviceFile file(ce_, handle);
    return readToEnd(handle, kTextFileLimit, kBlockSize, false);
}

std::optional<QByteArray> DeviceFiles::readSmallFile(const QString &path)
{
    const std::optional<CeHandle> handle = openExisting(path, CeError::ReadFault);
    if (!handle)
        return std::nullopt;
    DeviceFile file(ce_, *handle);
    return readToEnd(*handle, kTextFileLimit, kBlockSize, false);
}

std::optional<QByteArray> DeviceFiles::readWholeFile(const QString &path)
{
    const std::optional<CeHandle> handle = openExisting(path, CeError::GenFailure);
    if (!handle)
        return std::nullopt;
    DeviceFile file(ce_, *handle);
    return readToEnd(*handle, kNoLimit, kLargeBlockSize, true);
}

void DeviceFiles::readBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume)
{
    readBlocks(path, consume, true);
}

void DeviceFiles::readBlocksOffWindow(const QString &path, const std::function<void(QByteArrayView)> &consume,
                                      const std::function<void()> &between)
{
    OffWindowTask::run(
        turn_, [&](const std::atomic<bool> &) { readBlocks(path, consume, false); }, between);
}

std::optional<quint64> DeviceFiles::freeBytes(const QString &path)
{
    quint64 freeToCaller = 0;
    quint64 total = 0;
    quint64 totalFree = 0;
    if (ce_.CeGetDiskFreeSpaceEx(path, freeToCaller, total, totalFree) == 0)
        return std::nullopt;
    return freeToCaller;
}

void DeviceFiles::readBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume, bool withTurns)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        throw lastFailure(CeError::FileNotFound);
    DeviceFile file(ce_, handle);
    QByteArray block(kLargeBlockSize, Qt::Uninitialized);
    while (true) {
        quint32 read = 0;
        if (ce_.CeReadFile(handle, block.data(), kLargeBlockSize, read) == 0)
            throw lastFailure(CeError::ReadFault);
        if (read == 0)
            break;
        consume(QByteArrayView(block.constData(), std::min(read, kLargeBlockSize)));
        if (withTurns)
            turn_();
    }
}

bool DeviceFiles::exists(const QString &path)
{
    const CeHandle handle = ce_.CeCreateFile(path, 0, CeCreation::OpenExisting, CeAttribute::Normal);
    if (handle != kInvalidHandle) {
        ce_.CeCloseHandle(handle);
        return true;
    }
    const quint32 code = ce_.CeGetLastError();
    if (isNotThere(code))
        return false;
    throw failureOf(code == CeError::Success ? CeError::GenFailure : code);
}

void DeviceFiles::remove(const QString &path)
{
    if (ce_.CeDeleteFile(path) != 0)
        return;
    const quint32 code = ce_.CeGetLastError();
    if (!isNotThere(code))
        throw failureOf(code == CeError::Success ? CeError::GenFailure : code);
}

void DeviceFiles::removeLarge(const QString &path)
{
    OffWindowTask::run(turn_, [&](const std::atomic<bool> &) { remove(path); });
}

void DeviceFiles::move(const QString &from, const QString &to)
{
    if (ce_.CeMoveFile(from, to) == 0)
        throw lastFailure(CeError::GenFailure);
}

bool DeviceFiles::moveIfPresent(const QString &from, const QString &to)
{
    if (ce_.CeMoveFile(from, to) != 0)
        return true;
    const quint32 code = ce_.CeGetLastError();
    if (code == CeError::FileNotFound)
        return false;
    throw failureOf(code == CeError::Success ? CeError::GenFailure : code);
}

void DeviceFiles::flushFolder(const QString &folder)
{
    // A folder flush on a card writes its allocation table: off the window's thread.
    OffWindowTask::run(turn_, [&](const std::atomic<bool> &) {
        if (ce_.CeFlushFolder(folder) == 0)
            throw lastFailure(CeError::WriteFault);
    });
}

void DeviceFiles::makeFolder(const QString &folder)
{
    if (ce_.CeCreateDirectory(folder) != 0)
        return;
    const quint32 code = ce_.CeGetLastError();
    if (code == CeError::AlreadyExists || code == CeError::FileExists)
        return;
    throw failureOf(code == CeError::Success ? CeError::PathNotFound : code);
}

QByteArray DeviceFiles::copyFile(const QString &source, const QString &devicePath)
{
    // The source is streamed block by block, so a large database is never held whole.
    QFile file(source);
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    const qint64 length = file.size();
    ProgressScope progress(progress_, length);
    std::atomic<qint64> sent = 0;
    QByteArray digest;
    // The writes and flushes wait for the card; the window keeps its turns.
    OffWindowTask::run(
        turn_, [&](const std::atomic<bool> &stop) { digest = writeDeviceFile(file, length, devicePath, sent, stop); },
        [&] { progress_.advance(sent.load()); });
    progress_.advance(sent.load());
    return digest;
}

// Runs off the window's thread: touches only the device and the open source file.
QByteArray DeviceFiles::writeDeviceFile(QFile &file, qint64 length, const QString &devicePath,
                                        std::atomic<qint64> &sent, const std::atomic<bool> &stop)
{
    const CeHandle handle = OpenDeviceFile(devicePath, 2, true, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        throw CreateRefused(failureOf(ce_.CeGetLastError()));
    DeviceFile target(ce_, handle, devicePath);
    MD5Driver::Digest digest;
    QByteArray buffer(kCopyBlockSize, Qt::Uninitialized);
    char *const block = buffer.data();
    qint64 done = 0;
    auto send = [&](quint32 count) {
        if (file.read(block, count) != qint64(count))
            throw file.error() == QFileDevice::NoError ? base::Failure::fromErrno(EIO, file.fileName())
                                                       : base::Failure::fromFile(file);
        quint32 written = 0;
        const qint32 ok = ce_.CeWriteFile(handle, block, count, written);
        // A refused or short write ends the copy: going on would leave a gap.
        if (ok == 0)
            throw lastFailure(CeError::WriteFault);
        if (written != count)
            throw failureOf(CeError::WriteFault);
        digest.MD5Update(QByteArrayView(block, count));
        done += count;
        sent = done;
    };
    qint64 nextFlush = kDurableFlushBytes;
    while (length - done > qint64(kCopyBlockSize)) {
        // The turn that stopped the copy has its own reason to unwind; this one is
        // never seen.
        if (stop)
            throw CopyStopped();
        send(kCopyBlockSize);
        if (done >= nextFlush) {
            if (ce_.CeFlushFileBuffers(handle) == 0)
                throw lastFailure(CeError::WriteFault);
            nextFlush += kDurableFlushBytes;
        }
    }
    if (length - done > 0)
        send(quint32(length - done));
    if (ce_.CeFlushFileBuffers(handle) == 0)
        throw lastFailure(CeError::WriteFault);
    if (target.close() == 0)
        throw lastFailure(CeError::WriteFault);
    target.keep();
    return digest.MD5Final();
}

} // namespace device
