#pragma once

#include "base/Turn.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace device {

class DeviceFiles;

// A new device file written from bytes that arrive piece by piece (a download as it
// is cleaned). The device is written on a thread of its own in large blocks, and
// the bytes are digested there too (MD5 and the content checksum), so the caller's
// (window) thread never waits on the device: while the device is behind, hasRoom()
// says so and the caller holds its source back. A copy that is not finished leaves
// no file on the device.
class StreamedCopy {
public:
    // One write and one digest step per block; a link frame carries one block.
    static constexpr qsizetype kBlockSize = 64 * 1024;
    // What may wait for the device at most; beyond it, hasRoom() is false.
    static constexpr qsizetype kQueueLimit = 4 * 1024 * 1024;

    struct Sent {
        qint64 length = 0;
        // MD5 of the bytes followed by the text given to finish().
        QByteArray digestWithText;
        quint64 checksum = 0;
    };

    // Starts the copy: the device file is created on the copy's thread.
    StreamedCopy(DeviceFiles &files, const QString &devicePath);
    // Stops the copy and waits for its thread; an unfinished file is removed.
    ~StreamedCopy();
    StreamedCopy(const StreamedCopy &) = delete;
    StreamedCopy &operator=(const StreamedCopy &) = delete;

    bool hasRoom() const;
    // False once the device has failed; the failure is thrown by finish().
    bool failed() const;
    void write(QByteArrayView bytes);
    // Bytes the device has taken so far, and bytes handed to the copy.
    qint64 sent() const { return sent_.load(); }
    qint64 handedOver() const { return handedOver_; }
    // Writes what is left, makes the file durable and closes it, giving turns while
    // the device works (progress after each). Throws CreateRefused when the device
    // did not create the file, base::Failure for every other failure of the device.
    Sent finish(QByteArrayView text, const base::Turn &turn, const std::function<void(qint64)> &progress);

private:
    void run();
    void writeBlocks(CeHandle handle);
    void pushPending();
    QByteArray spareBlock();

    DeviceFiles &files_;
    const QString devicePath_;
    QByteArray pending_;
    qint64 handedOver_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<QByteArray> queue_;
    // Written blocks, kept for the bytes to come.
    static constexpr std::size_t kSpareBlocks = 8;
    std::vector<QByteArray> spare_;
    qsizetype queued_ = 0;
    bool finishing_ = false;
    bool stop_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_ = false;
    std::atomic<qint64> sent_ = 0;
    QByteArray digest_;
    quint64 checksum_ = 0;
    QByteArray text_;
    std::thread thread_;
};

} // namespace device
