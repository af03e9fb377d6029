/*
 * Answers framed requests on one connected socket until the link ends. serve() reads a 4-byte
 * header and the body it announces, answer() decodes the body and encodes the result, and
 * carryOut() passes the operation to the folder device, to HandheldFiles or to the listings. The
 * shared DeviceFaults is asked along the way and can cut the bytes, drop an operation, refuse a
 * file or limit the room. A file call that fails goes back as a reply with its last error and
 * leaves the connection open.
 */
#include "RapiFileServer.h"

#include "device/DevicePath.h"
#include "rapi/RapiWire.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace emulator {

using namespace device;
using namespace rapi;

namespace {

// CreateFile's creation dispositions.
namespace Creation {
constexpr quint32 CreateNew = 1;
constexpr quint32 CreateAlways = 2;
constexpr quint32 OpenExisting = 3;
constexpr quint32 OpenAlways = 4;
constexpr quint32 TruncateExisting = 5;
} // namespace Creation

} // namespace

OsVersion OsVersion::speaking(Dialect dialect)
{
    OsVersion version;
    if (dialect == Dialect::Rapi1)
        version.minor = 0;
    return version;
}

bool RapiFileServer::exists(const QString &devicePath) const
{
    // A path with no local form counts as not there. QFileInfo::exists() follows symbolic links,
    // so a link whose target is gone counts as not there too.
    const std::optional<QString> relative = localRelativePath(devicePath);
    return relative && QFileInfo::exists(folder_ + u'/' + *relative);
}

RapiFileServer::RapiFileServer(int fd, Dialect dialect, const QString &folder, std::shared_ptr<DeviceFaults> faults)
    : RapiFileServer(fd, dialect, OsVersion::speaking(dialect), folder, std::move(faults))
{
}

// The order of the members matters: listings_ is declared last because it takes references to
// files_ and handheldFiles_ and a setting from faults_, which must all be built before it. The
// faults are dereferenced here, so the pointer must not be null.
RapiFileServer::RapiFileServer(int fd, Dialect dialect, OsVersion version, const QString &folder,
                               std::shared_ptr<DeviceFaults> faults)
    : fd_(fd)
    , dialect_(dialect)
    , version_(version)
    , folder_(folder)
    , files_(folder, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
    , handheldFiles_(folder)
    , faults_(std::move(faults))
    , listings_(files_, handheldFiles_, faults_->listsDotEntries())
{
}

RapiFileServer::~RapiFileServer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RapiFileServer::receive(char *into, qsizetype size)
{
    // A link cut after a number of bytes takes what comes before the cut, then hangs up.
    const qint64 allowed = faults_->takeBytes(size);
    qsizetype got = 0;
    while (got < allowed) {
        // One recv may bring only part of the bytes, so the loop goes on behind what has come. A
        // result of 0 means that the peer has closed, and fails like an error.
        const ssize_t read = ::recv(fd_, into + got, size_t(allowed - got), 0);
        if (read > 0)
            got += read;
        else if (read < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    // If 10 bytes are asked for and takeBytes() allows 4, the loop reads those 4 and this gives
    // false, so serve() hangs up in the middle of a message.
    return allowed == size;
}

bool RapiFileServer::sendAll(QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail here; without it SIGPIPE would by
        // default end the whole process.
        const ssize_t put = ::send(fd_, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (put > 0)
            sent += put;
        else if (put < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// The end of the loop shuts down both directions at once, so the peer sees the end of the stream,
// while the descriptor itself stays open until the destructor closes it.
void RapiFileServer::serve()
{
    while (true) {
        char header[4];
        if (!receive(header, 4))
            break;
        const quint32 length = frameLength(header);
        // The length comes from the peer and sets the size of the buffer, so it is tested before
        // the allocation. The body is not read past, so the place of the next header is lost and
        // the link must end.
        if (length > kMaxBodyBytes)
            break;
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        if (!receive(body.data(), body.size()))
            break;
        const QByteArray reply = answer(body);
        // An empty reply is answer()'s sign to hang up. It has to be tested before framing, or the
        // peer would get a frame with no body.
        if (reply.isEmpty() || !sendAll(frame(reply)))
            break;
    }
    ::shutdown(fd_, SHUT_RDWR);
}

QByteArray RapiFileServer::answer(QByteArrayView requestBody)
{
    // Taken before decoding, so a request that turns out malformed or unknown uses up an operation
    // as well.
    if (!faults_->takeOperation())
        return {};
    const DecodedRequest decoded = decodeRequest(dialect_, requestBody);
    switch (decoded.outcome) {
    case DecodedRequest::Outcome::Ok:
        return encodeReply(dialect_, decoded.request.op, carryOut(decoded.request));
    case DecodedRequest::Outcome::UnknownCommand:
        return encodeUnknownCommand(dialect_);
    case DecodedRequest::Outcome::Malformed:
        // A malformed body gets the same empty answer as a dropped operation, which ends the
        // connection; an unknown command is answered and the connection goes on.
        break;
    }
    return {};
}

// The error is read from files_ after the call whose result is passed in, so no other device call
// may come between the two. On success the last error is set to Success, whatever the device still
// holds.
Reply RapiFileServer::boolReply(qint32 result)
{
    Reply reply;
    reply.result = result != 0 ? 1 : 0;
    reply.lastError = result != 0 ? CeError::Success : files_.CeGetLastError();
    return reply;
}

Reply RapiFileServer::carryOut(const Request &request)
{
    switch (request.op) {
    case Op::GetVersionEx:
        return version();
    case Op::FindFirstFile:
        return listings_.first(request.path);
    case Op::FindNextFile:
        return listings_.next(request.handle);
    case Op::FindClose:
        return listings_.close(request.handle);
    case Op::CreateFile:
        return createFile(request);
    case Op::ReadFile:
        return readFile(request);
    case Op::WriteFile:
        return writeFile(request);
    case Op::GetFileSize: {
        quint32 high = 0;
        Reply reply;
        reply.result = files_.CeGetFileSize(request.handle, high);
        reply.lastError = files_.CeGetLastError();
        // 0xFFFFFFFF in the low half is the mark of a failed call; with other values the device's
        // last error does not belong to this call and is cleared.
        if (reply.result != 0xFFFFFFFFu)
            reply.lastError = CeError::Success;
        if (request.wantSizeHigh)
            reply.sizeHigh = high;
        return reply;
    }
    case Op::CloseHandle:
        return boolReply(files_.CeCloseHandle(request.handle));
    case Op::DeleteFile:
        // Only a file that is there can be in use.
        if (faults_->refusesDelete(request.path) && exists(request.path)) {
            Reply reply;
            reply.lastError = CeError::SharingViolation;
            return reply;
        }
        return boolReply(files_.CeDeleteFile(request.path));
    case Op::MoveFile:
        // Only the source is tested for another program's hold. A source that is not there goes on
        // to CeMoveFile, which gives its own error.
        if (faults_->holdsOpen(request.path) && exists(request.path)) {
            Reply reply;
            reply.lastError = CeError::SharingViolation;
            return reply;
        }
        return boolReply(files_.CeMoveFile(request.path, request.target));
    case Op::CreateDirectory:
        return boolReply(files_.CeCreateDirectory(request.path));
    case Op::FindAllFiles:
        return listings_.all(request.path, request.listingFlags);
    case Op::GetFileAttributes:
        return fileAttributes(request.path);
    case Op::RemoveDirectory:
        return removeFolder(request.path);
    case Op::GetSpecialFolderPath:
        return specialFolder(request.folder);
    case Op::GetDiskFreeSpaceEx:
        return diskFreeSpace(request.path);
    }
    return {};
}

// The room of the folder's file system, less what a card that fills up has left.
Reply RapiFileServer::diskFreeSpace(const QString &path)
{
    quint64 freeToCaller = 0;
    quint64 total = 0;
    quint64 totalFree = 0;
    Reply reply = boolReply(files_.CeGetDiskFreeSpaceEx(path, freeToCaller, total, totalFree));
    if (reply.result == 0)
        return reply;
    reply.freeToCaller = freeToCaller;
    reply.totalBytes = total;
    reply.totalFree = totalFree;
    // No value means no limit. With 500 bytes free in the folder's file system and 200 left on the
    // card, both free counts become 200; the total stays as it is.
    if (const std::optional<qint64> left = faults_->roomLeft()) {
        reply.freeToCaller = std::min(reply.freeToCaller, quint64(*left));
        reply.totalFree = std::min(reply.totalFree, quint64(*left));
    }
    return reply;
}

// The version of the handheld's own info record, answered while the handheld answers.
Reply RapiFileServer::version()
{
    // The record filled here is not sent. The call only tells whether the device still answers;
    // the numbers come from version_.
    CeOsVersionInfo answers;
    Reply reply = boolReply(files_.CeGetVersionEx(answers));
    if (reply.result == 0)
        return reply;
    VersionRecord record;
    record.major = version_.major;
    record.minor = version_.minor;
    record.build = version_.build;
    record.platform = kPlatformWindowsCe;
    reply.version = record;
    return reply;
}

Reply RapiFileServer::fileAttributes(const QString &path) const
{
    Reply reply;
    const std::optional<EntryFacts> facts = handheldFiles_.facts(path, reply.lastError);
    // facts() has written its error straight into the reply; the invalid attributes are what marks
    // the call as failed.
    reply.result = facts ? facts->attributes() : kInvalidAttributes;
    return reply;
}

Reply RapiFileServer::removeFolder(const QString &path)
{
    Reply reply;
    reply.result = handheldFiles_.removeFolder(path, reply.lastError) ? 1 : 0;
    return reply;
}

// Only "My Documents" has a number that the protocol names; any other folder is
// answered as one the handheld does not have.
Reply RapiFileServer::specialFolder(quint32 folder) const
{
    Reply reply;
    if (folder == kSpecialFolderMyDocuments)
        reply.text = QString::fromUtf16(kMyDocuments);
    else
        reply.lastError = CeError::InvalidParameter;
    return reply;
}

Reply RapiFileServer::createFile(const Request &request)
{
    Reply reply;
    // Set before anything can fail, so that the early return below and a failed open both carry
    // the wire's invalid handle.
    reply.result = kWireInvalidHandle;
    // Only a request for no access at all (asking whether the file is there) gets
    // past another program's open without sharing.
    if (request.access != 0 && faults_->holdsOpen(request.path) && exists(request.path)) {
        reply.lastError = CeError::SharingViolation;
        return reply;
    }
    const CeHandle handle = openAsAsked(request, reply.lastError);
    if (handle != kInvalidHandle)
        reply.result = quint32(handle);
    return reply;
}

// As on Windows: CREATE_ALWAYS and OPEN_ALWAYS on a file that is there succeed with
// last error 183; CREATE_ALWAYS and TRUNCATE_EXISTING empty it.
CeHandle RapiFileServer::openAsAsked(const Request &request, quint32 &error)
{
    const quint32 creation = request.creation;
    // These two go to the device unchanged. The other three dispositions are put together below
    // from a lookup, one of these two opens and, where asked, an emptying.
    if (creation == Creation::CreateNew || creation == Creation::OpenExisting) {
        const CeHandle handle = files_.CeCreateFile(request.path, request.access, creation, request.flagsAndAttributes);
        error = handle == kInvalidHandle ? files_.CeGetLastError() : CeError::Success;
        return handle;
    }
    if (creation != Creation::CreateAlways && creation != Creation::OpenAlways
        && creation != Creation::TruncateExisting) {
        error = CeError::InvalidParameter;
        return kInvalidHandle;
    }
    quint32 factsError = 0;
    const std::optional<EntryFacts> there = handheldFiles_.facts(request.path, factsError);
    // Only "file not found" leaves the way open to create the file. With another error it is
    // unknown whether the file is there, so the call ends with that error.
    if (!there && factsError != CeError::FileNotFound) {
        error = factsError;
        return kInvalidHandle;
    }
    if (!there && creation == Creation::TruncateExisting) {
        error = CeError::FileNotFound;
        return kInvalidHandle;
    }
    if (!there) {
        const CeHandle handle
            = files_.CeCreateFile(request.path, request.access, Creation::CreateNew, request.flagsAndAttributes);
        error = handle == kInvalidHandle ? files_.CeGetLastError() : CeError::Success;
        return handle;
    }
    const CeHandle handle
        = files_.CeCreateFile(request.path, request.access, Creation::OpenExisting, request.flagsAndAttributes);
    if (handle == kInvalidHandle) {
        error = files_.CeGetLastError();
        return kInvalidHandle;
    }
    // The file is emptied only after it has opened, so one that cannot be opened keeps its
    // content. If the emptying fails, the handle is closed here, because the caller gets just the
    // error and could not close it.
    if (creation != Creation::OpenAlways && !handheldFiles_.truncate(request.path, error)) {
        files_.CeCloseHandle(handle);
        return kInvalidHandle;
    }
    // A good handle can come with AlreadyExists, so callers must judge success by the handle and
    // not by the error.
    error = creation == Creation::TruncateExisting ? CeError::Success : CeError::AlreadyExists;
    return handle;
}

Reply RapiFileServer::readFile(const Request &request)
{
    // One reply carries at most 64 KiB: a request for 100000 bytes gets a block of 65536, and the
    // desktop has to ask again for the rest.
    QByteArray block(qsizetype(std::min<quint32>(request.count, 64 * 1024)), Qt::Uninitialized);
    quint32 read = 0;
    Reply reply = boolReply(files_.CeReadFile(request.handle, block.data(), quint32(block.size()), read));
    // The block starts uninitialised, so only the part that was read may go out.
    if (reply.result != 0)
        reply.data = block.left(read);
    return reply;
}

Reply RapiFileServer::writeFile(const Request &request)
{
    // At 10 ms per KiB a write of 4096 bytes waits 10 * 4096 / 1024 = 40 ms. Multiplying first
    // keeps the share of small writes: 512 bytes still wait 5 ms.
    if (const int slow = faults_->slowWriteMsPerKiB(); slow > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(qint64(slow) * request.data.size() / 1024));
    const qint64 room = faults_->takeRoom(request.data.size());
    quint32 written = 0;
    Reply reply = boolReply(files_.CeWriteFile(request.handle, request.data.constData(), quint32(room), written));
    reply.written = written;
    // With room for 300 of 1000 bytes, the 300 are written and reported in `written`, but the call
    // fails with DiskFull. A write that failed by itself keeps the device's error.
    if (reply.result != 0 && room < request.data.size()) {
        reply.result = 0;
        reply.lastError = CeError::DiskFull;
    }
    return reply;
}

} // namespace emulator
