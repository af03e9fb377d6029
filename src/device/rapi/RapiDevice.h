#pragma once

#include "base/Turn.h"
#include "device/WindowsCE.h"
#include "rapi/RapiCodec.h"
#include "rapi/SessionSource.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace device {

// The device seam over one remote-access session with the handheld. Every call is
// one request and its reply; CeGetLastError answers from the last reply. A device
// that stops answering (the socket closes, a reply does not come in time, a reply
// that cannot be read) ends the session: that call and every later one fail with
// CeError::DeviceNotConnected until CeRapiInitEx opens a new one.
//
// Waiting for the device polls at most kPollMilliseconds at a time and gives the
// window a turn between polls, when called on the thread that made the device;
// other threads (a copy that runs off the window's thread) only wait. A turn may
// throw (the program is closing): the session is then given up, as a reply half
// read cannot be matched to the next request.
class RapiDevice : public WindowsCE {
public:
    static constexpr int kPollMilliseconds = 8;
    static constexpr int kDefaultReplyTimeoutMilliseconds = 30000;
    // The largest read asked for at once (its reply stays within a message), and
    // the largest write sent at once (its request stays within a message: the
    // largest frame carries 64 KiB and 64 bytes of arguments).
    static constexpr quint32 kLargestRead = 64 * 1024;
    static constexpr quint32 kLargestWrite = 64 * 1024;

    RapiDevice(std::unique_ptr<rapi::SessionSource> source, base::Turn turn);
    ~RapiDevice() override;

    RapiDevice(const RapiDevice &) = delete;
    RapiDevice &operator=(const RapiDevice &) = delete;

    void setReplyTimeout(std::chrono::milliseconds timeout);
    // The dialect the device proved to speak on the first session.
    std::optional<rapi::Dialect> dialect() const;

    qint32 CeRapiInitEx(CeRapiInitRecord &init) override;
    qint32 CeRapiUninit() override;
    quint32 WaitForSingleObject(CeHandle event, quint32 milliseconds) override;
    qint32 CeGetVersionEx(CeOsVersionInfo &info) override;
    CeHandle CeFindFirstFile(const QString &pattern, CeFindData &data) override;
    qint32 CeFindNextFile(CeHandle listing, CeFindData &data) override;
    qint32 CeFindClose(CeHandle listing) override;
    CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) override;
    qint32 CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read) override;
    qint32 CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    quint32 CeGetFileSize(CeHandle file, quint32 &sizeHigh) override;
    qint32 CeFlushFileBuffers(CeHandle file) override;
    qint32 CeCloseHandle(CeHandle handle) override;
    // Over the newer dialect; a handheld of the older one cannot tell (0).
    qint32 CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                quint64 &totalFree) override;
    qint32 CeDeleteFile(const QString &path) override;
    qint32 CeMoveFile(const QString &from, const QString &to) override;
    qint32 CeCreateDirectory(const QString &path) override;
    qint32 CeFlushFolder(const QString &path) override;
    quint32 CeGetLastError() override;

private:
    using Clock = std::chrono::steady_clock;
    class CallScope;

    bool openSession(quint32 &error);
    bool adopt(const rapi::Session &session);
    bool probeDialect();
    void closeSession();
    void loseLink();

    // Sends the request and reads its reply body; false when the link is lost.
    bool exchange(const rapi::Request &request, QByteArray &body);
    // The decoded reply, or nothing with the last error set.
    std::optional<rapi::Reply> call(const rapi::Request &request);
    std::optional<rapi::Reply> pathCall(rapi::Op op, const QString &path, const QString &target = {});
    std::optional<rapi::Reply> handleCall(rapi::Op op, CeHandle handle);
    qint32 fail(quint32 error);
    bool usable(quint32 &error) const;
    // A session to send on and a handle the wire can carry; else the call fails with
    // the reason as its last error.
    bool usableFor(CeHandle handle);

    bool sendAll(QByteArrayView bytes, Clock::time_point deadline);
    bool receiveAll(char *into, qsizetype size, Clock::time_point deadline);
    bool waitFor(short events, Clock::time_point deadline);
    void giveTurn();

    std::unique_ptr<rapi::SessionSource> source_;
    base::Turn turn_;
    const std::thread::id windowThread_;
    std::chrono::milliseconds replyTimeout_{kDefaultReplyTimeoutMilliseconds};

    // One call at a time, from whichever thread makes it.
    std::recursive_mutex callMutex_;
    bool exchanging_ = false;

    int fd_ = -1;
    rapi::Dialect dialect_ = rapi::Dialect::Rapi2;
    std::optional<rapi::Dialect> proven_;
    bool started_ = false;
    quint32 lastError_ = CeError::Success;
};

} // namespace device
