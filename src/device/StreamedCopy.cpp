#include "StreamedCopy.h"

#include "base/MD5Driver.h"
#include "device/ContentChecksum.h"
#include "device/DeviceFile.h"
#include "device/DeviceFiles.h"
#include "device/OffWindowTask.h"

#include <chrono>

namespace device {

namespace {

// The copy's thread was told to stop; nothing waits for its failure.
struct CopyStopped { };

} // namespace

StreamedCopy::StreamedCopy(DeviceFiles &files, const QString &devicePath)
    : files_(files)
    , devicePath_(devicePath)
{
    pending_.reserve(kBlockSize);
    thread_ = std::thread([this] { run(); });
}

StreamedCopy::~StreamedCopy()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool StreamedCopy::hasRoom() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return queued_ < kQueueLimit || failed_;
}

bool StreamedCopy::failed() const
{
    return failed_.load();
}

void StreamedCopy::write(QByteArrayView bytes)
{
    if (failed_)
        return;
    handedOver_ += bytes.size();
    while (!bytes.isEmpty()) {
        const qsizetype take = std::min(bytes.size(), kBlockSize - pending_.size());
        pending_.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (pending_.size() == kBlockSize)
            pushPending();
    }
}

void StreamedCopy::pushPending()
{
    if (pending_.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queued_ += pending_.size();
        queue_.push_back(std::move(pending_));
    }
    wake_.notify_one();
    pending_ = spareBlock();
}

// A block the device has taken comes back for the next bytes: a fresh one would cost
// the system new pages (and their zeroing) for every 64 KiB of the copy.
QByteArray StreamedCopy::spareBlock()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            QByteArray block = std::move(spare_.back());
            spare_.pop_back();
            return block;
        }
    }
    QByteArray block;
    block.reserve(kBlockSize);
    return block;
}

StreamedCopy::Sent StreamedCopy::finish(QByteArrayView text, const base::Turn &turn,
                                        const std::function<void(qint64)> &progress)
{
    pushPending();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        text_ = text.toByteArray();
        finishing_ = true;
    }
    wake_.notify_all();
    OffWindowTask::waitWithTurns(
        turn,
        [this](std::chrono::milliseconds slice) {
            std::unique_lock<std::mutex> lock(mutex_);
            return done_.wait_for(lock, slice, [this] { return finished_; });
        },
        [&] {
            if (progress)
                progress(sent_.load());
        },
        [this] {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            wake_.notify_all();
        });
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return {sent_.load(), digest_, checksum_};
}

// The copy's thread: touches only the device and what this object hands it.
void StreamedCopy::run()
{
    try {
        WindowsCE &ce = files_.ce();
        const CeHandle handle = files_.OpenDeviceFile(devicePath_, 2, true, CeAttribute::Normal);
        if (handle == kInvalidHandle)
            throw CreateRefused(DeviceFiles::failureOf(ce.CeGetLastError()));
        DeviceFile target(ce, handle, devicePath_);
        writeBlocks(handle);
        if (ce.CeFlushFileBuffers(handle) == 0)
            throw files_.lastFailure(CeError::WriteFault);
        if (target.close() == 0)
            throw files_.lastFailure(CeError::WriteFault);
        target.keep();
    } catch (const CopyStopped &) {
        // The owner has gone: the file has been removed, and nobody asks why.
    } catch (...) {
        failure_ = std::current_exception();
        failed_ = true;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    done_.notify_all();
}

void StreamedCopy::writeBlocks(CeHandle handle)
{
    WindowsCE &ce = files_.ce();
    MD5Driver::Digest digest;
    ContentChecksum checksum;
    qint64 done = 0;
    qint64 nextFlush = DeviceFiles::kDurableFlushBytes;
    for (;;) {
        QByteArray block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || finishing_ || !queue_.empty(); });
            if (stop_)
                throw CopyStopped();
            if (queue_.empty())
                break;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        quint32 written = 0;
        // A refused or short write ends the copy: going on would leave a gap.
        if (ce.CeWriteFile(handle, block.constData(), quint32(block.size()), written) == 0)
            throw files_.lastFailure(CeError::WriteFault);
        if (written != quint32(block.size()))
            throw DeviceFiles::failureOf(CeError::WriteFault);
        digest.MD5Update(block);
        checksum.add(block);
        done += block.size();
        sent_ = done;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queued_ -= block.size();
            block.truncate(0);
            if (spare_.size() < kSpareBlocks)
                spare_.push_back(std::move(block));
        }
        // What is not yet on the card stays small, so the last flush stays short.
        if (done >= nextFlush) {
            if (ce.CeFlushFileBuffers(handle) == 0)
                throw files_.lastFailure(CeError::WriteFault);
            nextFlush += DeviceFiles::kDurableFlushBytes;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        digest.MD5Update(text_);
    }
    digest_ = digest.MD5Final();
    checksum_ = checksum.value();
}

} // namespace device
