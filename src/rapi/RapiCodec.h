#pragma once

#include "rapi/ListingEntries.h"
#include "rapi/RapiRecords.h"
#include "rapi/SessionSource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The remote-access calls in both dialects: those of the device seam and those a
// desktop tool asks of a handheld first (a whole folder's listing, a file's
// attributes, removing a folder, the special folders). Requests as the desktop sends
// them and the device reads them, replies as the device sends them and the desktop
// reads them. Bodies only; RapiWire.h frames them. Pure functions.
namespace rapi {

enum class Op {
    GetVersionEx,
    FindFirstFile,
    FindNextFile,
    FindClose,
    CreateFile,
    ReadFile,
    WriteFile,
    GetFileSize,
    CloseHandle,
    DeleteFile,
    MoveFile,
    CreateDirectory,
    FindAllFiles,
    GetFileAttributes,
    RemoveDirectory,
    GetSpecialFolderPath,
    // The newer dialect only.
    GetDiskFreeSpaceEx,
};

// kNoCommand when the dialect has no such call.
quint32 commandNumber(Dialect dialect, Op op);
std::optional<Op> operationOf(Dialect dialect, quint32 command);

constexpr quint32 kNoCommand = 0xFFFFFFFFu;
// The handle value the device uses for "no handle".
constexpr quint32 kWireInvalidHandle = 0xFFFFFFFFu;
// What a device of the older dialect answers to a command it does not know.
constexpr quint32 kNotImplemented = 0x80004001u;
// The attributes a failed GetFileAttributes returns.
constexpr quint32 kInvalidAttributes = 0xFFFFFFFFu;

// The special folder the protocol names (CSIDL_PERSONAL).
constexpr quint32 kSpecialFolderMyDocuments = 5;

// One call's arguments; each operation uses the fields its layout has.
struct Request {
    Op op = Op::GetVersionEx;
    quint32 handle = 0;
    QString path;
    QString target;
    quint32 access = 0;
    quint32 share = 0;
    quint32 creation = 0;
    quint32 flagsAndAttributes = 0;
    quint32 templateFile = 0;
    quint32 count = 0;
    QByteArray data;
    bool wantSizeHigh = true;
    quint32 listingFlags = 0; // FindAllFiles: ListingField bits
    quint32 folder = 0; // GetSpecialFolderPath: the folder's number
    quint32 bufferSize = 0; // GetSpecialFolderPath: the room the caller has
};

QByteArray encodeRequest(Dialect dialect, const Request &request);

struct DecodedRequest {
    enum class Outcome { Ok, UnknownCommand, Malformed };
    Outcome outcome = Outcome::Malformed;
    quint32 command = 0;
    Request request;
};
DecodedRequest decodeRequest(Dialect dialect, QByteArrayView body);

// One call's answer. result is the API's return value: a BOOL, a handle, the low
// part of a size, or attributes.
struct Reply {
    quint32 lastError = 0;
    quint32 result = 0;
    std::optional<FindRecord> findData;
    std::optional<VersionRecord> version;
    QByteArray data;
    quint32 written = 0;
    std::optional<quint32> sizeHigh;
    // FindAllFiles: the entries, each with the fields of listingFlags.
    QList<FindRecord> entries;
    quint32 listingFlags = 0;
    // GetSpecialFolderPath: the folder's path.
    QString text;
    // GetDiskFreeSpaceEx: the room on the storage of the path, in bytes.
    quint64 freeToCaller = 0;
    quint64 totalBytes = 0;
    quint64 totalFree = 0;
};

// Whether result means success for this operation.
bool succeeded(Op op, const Reply &reply);

QByteArray encodeReply(Dialect dialect, Op op, const Reply &reply);
// The older dialect's answer for a call that failed before it ran.
QByteArray encodeRefusal(quint32 hresult);
// A device's answer to a command it does not know, as a failed call: the older
// dialect refuses it (E_NOTIMPL), the newer one returns zero with last error 50
// (not supported).
QByteArray encodeUnknownCommand(Dialect dialect);

struct DecodedReply {
    enum class Outcome { Ok, Refused, Malformed };
    Outcome outcome = Outcome::Malformed;
    Reply reply;
    quint32 hresult = 0;
};
// Checks the body against the layout of the request's reply: every field present,
// nothing left over, counts within what was asked. A failing call may end after
// its result.
DecodedReply decodeReply(Dialect dialect, const Request &request, QByteArrayView body);

} // namespace rapi
