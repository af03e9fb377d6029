#include "RapiDevice.h"

#include "rapi/RapiRecords.h"
#include "rapi/RapiWire.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace device {

using namespace ::rapi;

namespace {

constexpr CeHandle kStartEvent = 0x52415049;
// The start record's result when no session could be opened.
constexpr qint32 kStartFailed = qint32(0x80004005u);
// The call was made while another call of the same thread waits for its reply.
constexpr quint32 kBusy = 170;
// A reply to the version probe has exactly this many bytes in each dialect: its
// status word (older dialect), last error, BOOL, record size and the record.
constexpr qsizetype kProbeReplyRapi1 = 16 + kVersionRecordBytes;
constexpr qsizetype kProbeReplyRapi2 = 12 + kVersionRecordBytes;

Dialect otherDialect(Dialect dialect)
{
    return dialect == Dialect::Rapi1 ? Dialect::Rapi2 : Dialect::Rapi1;
}

CeHandle handleFromWire(quint32 handle)
{
    return handle == kWireInvalidHandle ? kInvalidHandle : CeHandle(handle);
}

bool fitsWire(CeHandle handle)
{
    return handle < CeHandle(kWireInvalidHandle);
}

// A path with a NUL inside would reach the device cut short, naming another file.
bool sendablePath(const QString &path)
{
    return !path.contains(QChar(0));
}

// An older device's refusal of a call; a Win32 code inside an HRESULT is kept.
quint32 errorOfRefusal(quint32 hresult)
{
    if ((hresult & 0xFFFF0000u) == 0x80070000u)
        return hresult & 0xFFFFu;
    return CeError::GenFailure;
}

CeFindData seamRecord(const FindRecord &record)
{
    CeFindData data;
    data.dwFileAttributes = record.attributes;
    data.ftCreationTime = record.creationTime;
    data.ftLastAccessTime = record.lastAccessTime;
    data.ftLastWriteTime = record.lastWriteTime;
    data.nFileSizeHigh = record.sizeHigh;
    data.nFileSizeLow = record.sizeLow;
    data.dwOID = record.oid;
    std::copy(record.name.cbegin(), record.name.cend(), data.cFileName);
    return data;
}

CeOsVersionInfo seamRecord(const VersionRecord &record)
{
    CeOsVersionInfo info;
    info.dwOSVersionInfoSize = record.size;
    info.dwMajorVersion = record.major;
    info.dwMinorVersion = record.minor;
    info.dwBuildNumber = record.build;
    info.dwPlatformId = record.platform;
    std::copy(record.service.cbegin(), record.service.cend(), info.szCSDVersion);
    return info;
}

} // namespace

// Holds the call lock; a call that comes in through a turn of a call still waiting
// for its reply cannot use the session and fails at once.
class RapiDevice::CallScope {
public:
    explicit CallScope(RapiDevice &device)
        : lock_(device.callMutex_)
        , nested_(device.exchanging_)
    {
    }
    bool nested() const { return nested_; }

private:
    std::lock_guard<std::recursive_mutex> lock_;
    bool nested_;
};

RapiDevice::RapiDevice(std::unique_ptr<SessionSource> source, base::Turn turn)
    : source_(std::move(source))
    , turn_(std::move(turn))
    , windowThread_(std::this_thread::get_id())
{
    lastError_ = CeError::DeviceNotConnected;
}

RapiDevice::~RapiDevice()
{
    closeSession();
}

void RapiDevice::setReplyTimeout(std::chrono::milliseconds timeout)
{
    replyTimeout_ = timeout;
}

std::optional<Dialect> RapiDevice::dialect() const
{
    return proven_;
}

void RapiDevice::giveTurn()
{
    if (std::this_thread::get_id() == windowThread_)
        turn_();
}

bool RapiDevice::waitFor(short events, Clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min<qint64>(left.count(), kPollMilliseconds)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        giveTurn();
    }
}

bool RapiDevice::sendAll(QByteArrayView bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::send(fd_, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool RapiDevice::receiveAll(char *into, qsizetype size, Clock::time_point deadline)
{
    qsizetype got = 0;
    while (got < size) {
        const ssize_t read = ::recv(fd_, into + got, size_t(size - got), MSG_DONTWAIT);
        if (read > 0) {
            got += read;
            continue;
        }
        if (read == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void RapiDevice::closeSession()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void RapiDevice::loseLink()
{
    closeSession();
    lastError_ = CeError::DeviceNotConnected;
}

bool RapiDevice::exchange(const Request &request, QByteArray &body)
{
    exchanging_ = true;
    const Clock::time_point deadline = Clock::now() + replyTimeout_;
    bool whole = false;
    try {
        char header[4];
        whole = sendAll(frame(encodeRequest(dialect_, request)), deadline) && receiveAll(header, 4, deadline);
        if (whole) {
            const quint32 length = frameLength(header);
            // The length is checked before anything is allocated for it.
            whole = length <= kMaxBodyBytes;
            if (whole) {
                body.resize(qsizetype(length));
                whole = receiveAll(body.data(), body.size(), deadline);
            }
        }
    } catch (...) {
        exchanging_ = false;
        loseLink();
        throw;
    }
    exchanging_ = false;
    if (!whole)
        loseLink();
    return whole;
}

std::optional<Reply> RapiDevice::call(const Request &request)
{
    QByteArray body;
    if (!exchange(request, body))
        return std::nullopt;
    DecodedReply decoded = decodeReply(dialect_, request, body);
    switch (decoded.outcome) {
    case DecodedReply::Outcome::Ok:
        lastError_ = decoded.reply.lastError;
        return std::move(decoded.reply);
    case DecodedReply::Outcome::Refused:
        lastError_ = errorOfRefusal(decoded.hresult);
        return std::nullopt;
    case DecodedReply::Outcome::Malformed:
        break;
    }
    // A device whose replies do not fit its requests cannot be followed any further.
    loseLink();
    return std::nullopt;
}

bool RapiDevice::usable(quint32 &error) const
{
    if (fd_ < 0) {
        error = CeError::DeviceNotConnected;
        return false;
    }
    return true;
}

qint32 RapiDevice::fail(quint32 error)
{
    lastError_ = error;
    return 0;
}

bool RapiDevice::adopt(const Session &session)
{
    closeSession();
    fd_ = session.fd;
    dialect_ = session.dialect;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        closeSession();
        return false;
    }
    // Requests are small and each waits for its reply: no coalescing delay. A
    // session that is not TCP (a local socket) refuses the option harmlessly.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

// The first session proves its dialect: a version request must come back in exactly
// the layout of that dialect.
bool RapiDevice::probeDialect()
{
    Request request;
    request.op = Op::GetVersionEx;
    QByteArray body;
    if (!exchange(request, body))
        return false;
    const qsizetype expected = dialect_ == Dialect::Rapi1 ? kProbeReplyRapi1 : kProbeReplyRapi2;
    const DecodedReply decoded = decodeReply(dialect_, request, body);
    return body.size() == expected && decoded.outcome == DecodedReply::Outcome::Ok && decoded.reply.result != 0
        && decoded.reply.version && decoded.reply.version->size == kVersionRecordBytes;
}

bool RapiDevice::openSession(quint32 &error)
{
    closeSession();
    std::optional<Session> session = source_->openSession(error);
    if (!session || !adopt(*session))
        return false;
    if (proven_) {
        dialect_ = *proven_;
        return true;
    }
    if (probeDialect()) {
        proven_ = dialect_;
        return true;
    }
    // The layout did not fit, or the device hung up on it: a fresh session in the
    // other dialect.
    const Dialect second = otherDialect(dialect_);
    closeSession();
    session = source_->openSession(error);
    if (!session || !adopt(*session))
        return false;
    dialect_ = second;
    if (probeDialect()) {
        proven_ = dialect_;
        return true;
    }
    closeSession();
    error = CeError::DeviceNotConnected;
    return false;
}

qint32 RapiDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    CallScope scope(*this);
    if (scope.nested())
        return kStartFailed;
    quint32 error = CeError::Success;
    const bool up = openSession(error);
    lastError_ = up ? CeError::Success : (error != CeError::Success ? error : CeError::DeviceNotConnected);
    started_ = true;
    init.heRapiInit = kStartEvent;
    init.hrRapiInit = up ? 0 : kStartFailed;
    return 0;
}

qint32 RapiDevice::CeRapiUninit()
{
    CallScope scope(*this);
    if (scope.nested())
        return 0;
    closeSession();
    started_ = false;
    lastError_ = CeError::DeviceNotConnected;
    return 0;
}

quint32 RapiDevice::WaitForSingleObject(CeHandle event, quint32)
{
    CallScope scope(*this);
    if (!started_ || event != kStartEvent)
        return CeWait::Failed;
    // The start ran to its end inside CeRapiInitEx: the event is set when it
    // brought a session up, and a start that failed never sets it.
    return fd_ >= 0 ? CeWait::Signalled : CeWait::TimedOut;
}

quint32 RapiDevice::CeGetLastError()
{
    CallScope scope(*this);
    return lastError_;
}

qint32 RapiDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    CallScope scope(*this);
    quint32 error = 0;
    if (scope.nested())
        return fail(kBusy);
    if (!usable(error))
        return fail(error);
    Request request;
    request.op = Op::GetVersionEx;
    const std::optional<Reply> reply = call(request);
    if (!reply || reply->result == 0)
        return 0;
    if (reply->version)
        info = seamRecord(*reply->version);
    return 1;
}

CeHandle RapiDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    CallScope scope(*this);
    quint32 error = 0;
    if (scope.nested() || !usable(error) || !sendablePath(pattern)) {
        fail(scope.nested() ? kBusy : error ? error : CeError::InvalidParameter);
        return kInvalidHandle;
    }
    Request request;
    request.op = Op::FindFirstFile;
    request.path = pattern;
    const std::optional<Reply> reply = call(request);
    if (!reply || !succeeded(request.op, *reply))
        return kInvalidHandle;
    data = reply->findData ? seamRecord(*reply->findData) : CeFindData{};
    return handleFromWire(reply->result);
}

bool RapiDevice::usableFor(CeHandle handle)
{
    quint32 error = 0;
    if (!usable(error))
        fail(error);
    else if (!fitsWire(handle))
        fail(CeError::InvalidHandle);
    else
        return true;
    return false;
}

std::optional<Reply> RapiDevice::handleCall(Op op, CeHandle handle)
{
    if (!usableFor(handle))
        return std::nullopt;
    Request request;
    request.op = op;
    request.handle = quint32(handle);
    return call(request);
}

qint32 RapiDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = handleCall(Op::FindNextFile, listing);
    if (!reply || reply->result == 0)
        return 0;
    data = reply->findData ? seamRecord(*reply->findData) : CeFindData{};
    return 1;
}

qint32 RapiDevice::CeFindClose(CeHandle listing)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = handleCall(Op::FindClose, listing);
    return reply && reply->result != 0 ? 1 : 0;
}

CeHandle RapiDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes)
{
    CallScope scope(*this);
    quint32 error = 0;
    if (scope.nested() || !usable(error) || !sendablePath(path)) {
        fail(scope.nested() ? kBusy : error ? error : CeError::InvalidParameter);
        return kInvalidHandle;
    }
    Request request;
    request.op = Op::CreateFile;
    request.path = path;
    request.access = access;
    request.share = 0;
    request.creation = creation;
    request.flagsAndAttributes = attributes;
    request.templateFile = 0;
    const std::optional<Reply> reply = call(request);
    if (!reply || !succeeded(request.op, *reply))
        return kInvalidHandle;
    return handleFromWire(reply->result);
}

qint32 RapiDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    CallScope scope(*this);
    read = 0;
    if (scope.nested())
        return fail(kBusy);
    if (!usableFor(file))
        return 0;
    // A larger read comes back short; the callers read until a read gives 0 bytes.
    Request request;
    request.op = Op::ReadFile;
    request.handle = quint32(file);
    request.count = std::min(toRead, kLargestRead);
    const std::optional<Reply> reply = call(request);
    if (!reply || reply->result == 0)
        return 0;
    // The decoder holds the data to at most the count asked for.
    std::copy(reply->data.cbegin(), reply->data.cend(), buffer);
    read = quint32(reply->data.size());
    return 1;
}

qint32 RapiDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    CallScope scope(*this);
    written = 0;
    if (scope.nested())
        return fail(kBusy);
    if (!usableFor(file))
        return 0;
    Request request;
    request.op = Op::WriteFile;
    request.handle = quint32(file);
    do {
        const quint32 piece = std::min(count - written, kLargestWrite);
        request.data = QByteArray(bytes + written, qsizetype(piece));
        const std::optional<Reply> reply = call(request);
        if (!reply)
            return 0;
        written += reply->written;
        if (reply->result == 0)
            return 0;
        // A device that took less than it was given is full or failing: the
        // caller learns of it by the count, as from a single write.
        if (reply->written < piece)
            return 1;
    } while (written < count);
    return 1;
}

quint32 RapiDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    CallScope scope(*this);
    sizeHigh = 0;
    if (scope.nested()) {
        fail(kBusy);
        return 0xFFFFFFFFu;
    }
    const std::optional<Reply> reply = handleCall(Op::GetFileSize, file);
    if (!reply)
        return 0xFFFFFFFFu;
    sizeHigh = reply->sizeHigh.value_or(0);
    return reply->result;
}

// There is no flush over the link: the protocol has no call that writes a file's
// buffers out. The device writes a file's data when its handle closes, so
// CeCloseHandle is the commit point of a file and this is a successful no-op while
// the session lives. The pair stays whole all the same: the install writes both
// files under staged names, closes them and reads them back over the link before it
// renames anything, and golf.inf is renamed into place last as the commit record,
// so a link or card lost at any point leaves the old pair or a verified new one.
qint32 RapiDevice::CeFlushFileBuffers(CeHandle file)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    return usableFor(file) ? 1 : 0;
}

qint32 RapiDevice::CeCloseHandle(CeHandle handle)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = handleCall(Op::CloseHandle, handle);
    return reply && reply->result != 0 ? 1 : 0;
}

std::optional<Reply> RapiDevice::pathCall(Op op, const QString &path, const QString &target)
{
    quint32 error = 0;
    if (!usable(error)) {
        fail(error);
        return std::nullopt;
    }
    if (!sendablePath(path) || !sendablePath(target)) {
        fail(CeError::InvalidParameter);
        return std::nullopt;
    }
    Request request;
    request.op = op;
    request.path = path;
    request.target = target;
    return call(request);
}

qint32 RapiDevice::CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total, quint64 &totalFree)
{
    CallScope scope(*this);
    freeToCaller = total = totalFree = 0;
    if (scope.nested())
        return fail(kBusy);
    if (dialect_ == Dialect::Rapi1)
        return 0;
    const std::optional<Reply> reply = pathCall(Op::GetDiskFreeSpaceEx, path);
    if (!reply || reply->result == 0)
        return 0;
    freeToCaller = reply->freeToCaller;
    total = reply->totalBytes;
    totalFree = reply->totalFree;
    return 1;
}

qint32 RapiDevice::CeDeleteFile(const QString &path)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = pathCall(Op::DeleteFile, path);
    return reply && reply->result != 0 ? 1 : 0;
}

qint32 RapiDevice::CeMoveFile(const QString &from, const QString &to)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = pathCall(Op::MoveFile, from, to);
    return reply && reply->result != 0 ? 1 : 0;
}

qint32 RapiDevice::CeCreateDirectory(const QString &path)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    const std::optional<Reply> reply = pathCall(Op::CreateDirectory, path);
    return reply && reply->result != 0 ? 1 : 0;
}

// No folder flush over the link either (see CeFlushFileBuffers): when the device
// writes its folder entries out is its own affair. A successful no-op while the
// session lives; the install's order of renames and its recovery keep the pair
// whole whichever renames reached the card.
qint32 RapiDevice::CeFlushFolder(const QString &path)
{
    CallScope scope(*this);
    if (scope.nested())
        return fail(kBusy);
    quint32 error = 0;
    if (!usable(error))
        return fail(error);
    if (!sendablePath(path))
        return fail(CeError::InvalidParameter);
    return 1;
}

} // namespace device
