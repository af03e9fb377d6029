/*
 * Translates remote calls and their replies between structs and the byte bodies of two dialects,
 * for both ends of a connection. The calling side encodes a request and keeps it, because
 * decodeReply needs it for the layout, the listing flags and the size limits; the answering side
 * decodes the request and encodes the reply. Decoders read fields in the order their encoders
 * write them and mark the Reader as failed on a bad value. The closing verdict comes from
 * Reader::atEnd(), so leftover bytes make a body malformed.
 */
#include "RapiCodec.h"

#include "rapi/LastError.h"
#include "rapi/RapiRecords.h"
#include "rapi/RapiWire.h"

#include <array>

namespace rapi {

namespace {

// One operation with its command number in each dialect; kNoCommand stands where a dialect lacks
// the call.
struct Command {
    Op op;
    quint32 rapi1;
    quint32 rapi2;
};

// A number means nothing without its dialect: 0x1A is MoveFile in the older one and FindAllFiles
// in the newer. A new operation needs a row here and a larger array size.
constexpr std::array<Command, 17> kCommands{{
    {Op::GetVersionEx, 0x3B, 0x43},
    {Op::FindFirstFile, 0x00, 0x11},
    {Op::FindNextFile, 0x01, 0x12},
    {Op::FindClose, 0x02, 0x13},
    {Op::CreateFile, 0x05, 0x16},
    {Op::ReadFile, 0x06, 0x17},
    {Op::WriteFile, 0x07, 0x18},
    {Op::GetFileSize, 0x1D, 0x2E},
    {Op::CloseHandle, 0x08, 0x19},
    {Op::DeleteFile, 0x1C, 0x2D},
    {Op::MoveFile, 0x1A, 0x2B},
    {Op::CreateDirectory, 0x17, 0x28},
    {Op::FindAllFiles, 0x09, 0x1A},
    {Op::GetFileAttributes, 0x03, 0x14},
    {Op::RemoveDirectory, 0x18, 0x29},
    {Op::GetSpecialFolderPath, 0x44, 0x4B},
    {Op::GetDiskFreeSpaceEx, kNoCommand, 0x5C},
}};

// `optionalForm` matters in the older dialect only, which has two ways to send a path, depending
// on the call. takePath must be given the same value for the same call, or the two sides disagree
// about the bytes.
void putPath(Writer &writer, Dialect dialect, const QString &path, bool optionalForm)
{
    if (dialect == Dialect::Rapi2)
        writer.s2(path);
    else if (optionalForm)
        writer.o1(path);
    else
        writer.s1(path);
}

QString takePath(Reader &reader, Dialect dialect, bool optionalForm)
{
    std::optional<QString> text = dialect == Dialect::Rapi2 ? reader.s2() : optionalForm ? reader.o1() : reader.s1();
    // The wire forms can say that there is no string, but no call here accepts a missing path. The
    // empty string returned then goes with a failed reader.
    if (!text)
        reader.fail();
    return text.value_or(QString());
}

// Takes the word that an unused argument leaves in the older dialect; anything but zero there
// fails the reader.
void takeNull(Reader &reader)
{
    if (reader.u32() != 0)
        reader.fail();
}

// For these calls the failure value is kWireInvalidHandle and not zero, which is why succeeded()
// asks.
bool returnsHandle(Op op)
{
    return op == Op::FindFirstFile || op == Op::CreateFile;
}

// The calls whose reply does not start with last error and result in both dialects.
bool hasOwnReplyLayout(Op op)
{
    return op == Op::FindAllFiles || op == Op::GetSpecialFolderPath;
}

// A record after its u32 size, which must be the rest of the body.
QByteArrayView takeRecord(Reader &reader)
{
    const quint32 size = reader.u32();
    const QByteArrayView record = reader.bytes(qsizetype(size));
    // Bytes after the record are a failure, so this can only be the last read of a body.
    if (!reader.atEnd())
        reader.fail();
    return record;
}

// A whole folder's listing: the older dialect sends the count and the entries only,
// the newer one last error and a BOOL before them.
QByteArray encodeListingReply(Writer &writer, Dialect dialect, const Reply &reply)
{
    if (dialect == Dialect::Rapi2)
        writer.u32(reply.lastError).u32(reply.result);
    writer.u32(quint32(reply.entries.size()));
    // The reply does not tell the flags, and the other side reads the entries with those of its
    // request: reply.listingFlags must be the request's own.
    for (const FindRecord &entry : reply.entries)
        putListingEntry(writer, dialect, reply.listingFlags, entry);
    return writer.body();
}

void decodeOwnLayout(Reader &reader, Dialect dialect, const Request &request, Reply &reply)
{
    // This reply has last error and the text but no result in either dialect, so reply.result is
    // left as it was.
    if (request.op == Op::GetSpecialFolderPath) {
        reply.lastError = reader.u32();
        reply.text = reader.strR();
        return;
    }
    if (dialect == Dialect::Rapi2) {
        reply.lastError = reader.u32();
        reply.result = reader.u32();
    }
    const quint32 count = reader.u32();
    reply.listingFlags = request.listingFlags;
    const qsizetype smallest = smallestListingEntryBytes(request.listingFlags);
    // Checked before the first entry is read. With attributes alone an entry takes at least 4
    // bytes, so a count of 10 is refused when 39 bytes remain. The product is taken in 64 bits,
    // where even the largest count cannot overflow. If the flags ask for no field, the smallest
    // size is 0 and bounds nothing, so only an empty listing passes.
    if (!reader.ok() || (smallest > 0 ? qint64(count) * smallest > reader.remaining() : count > 0)) {
        reader.fail();
        return;
    }
    // The older dialect tells no result: the listing is the answer.
    if (dialect == Dialect::Rapi1)
        reply.result = 1;
    // Entries read before a failure stay in the reply; the outcome tells whether they count.
    for (quint32 i = 0; i < count && reader.ok(); ++i)
        reply.entries.append(takeListingEntry(reader, dialect, request.listingFlags));
}

} // namespace

quint32 commandNumber(Dialect dialect, Op op)
{
    for (const Command &command : kCommands) {
        if (command.op == op)
            return dialect == Dialect::Rapi1 ? command.rapi1 : command.rapi2;
    }
    // Reached only for an operation without a row. One that merely lacks a number in this dialect
    // has returned kNoCommand above.
    return 0xFFFFFFFFu;
}

std::optional<Op> operationOf(Dialect dialect, quint32 number)
{
    // Without this test kNoCommand would match the GetDiskFreeSpaceEx row in the older dialect and
    // pass for a real command.
    if (number == kNoCommand)
        return std::nullopt;
    for (const Command &command : kCommands) {
        if ((dialect == Dialect::Rapi1 ? command.rapi1 : command.rapi2) == number)
            return command.op;
    }
    return std::nullopt;
}

QByteArray encodeRequest(Dialect dialect, const Request &request)
{
    const bool rapi1 = dialect == Dialect::Rapi1;
    Writer writer;
    writer.u32(commandNumber(dialect, request.op));
    // Each case has its twin in decodeRequest with the same fields in the same order; a change to
    // one must be made in both.
    switch (request.op) {
    case Op::GetVersionEx:
        break;
    case Op::FindFirstFile:
        putPath(writer, dialect, request.path, false);
        break;
    case Op::FindNextFile:
    case Op::FindClose:
    case Op::CloseHandle:
        writer.u32(request.handle);
        break;
    case Op::CreateFile:
        // The path comes first in the newer dialect and after the five words in the older one.
        if (!rapi1)
            putPath(writer, dialect, request.path, false);
        writer.u32(request.access).u32(request.share).u32(request.creation);
        writer.u32(request.flagsAndAttributes).u32(request.templateFile);
        if (rapi1)
            putPath(writer, dialect, request.path, false);
        break;
    case Op::ReadFile:
        writer.u32(request.handle);
        // The older dialect announces an output buffer of `count` bytes and then a null for an
        // unused argument; the newer one sends the bare count.
        if (rapi1)
            writer.out(request.count).null();
        else
            writer.u32(request.count);
        break;
    case Op::WriteFile:
        writer.u32(request.handle);
        if (rapi1)
            writer.in(request.data).null();
        else
            writer.u32(quint32(request.data.size())).bytes(request.data);
        break;
    case Op::GetFileSize:
        writer.u32(request.handle);
        // The null tells the device that the high word is not wanted; otherwise a 4-byte buffer is
        // announced for it.
        if (request.wantSizeHigh)
            writer.out(4);
        else
            writer.null();
        break;
    case Op::DeleteFile:
        putPath(writer, dialect, request.path, true);
        break;
    case Op::MoveFile:
        putPath(writer, dialect, request.path, true);
        putPath(writer, dialect, request.target, true);
        break;
    case Op::CreateDirectory:
        putPath(writer, dialect, request.path, true);
        // decodeRequest insists on this null in the older dialect and would call a longer newer
        // body malformed.
        if (rapi1)
            writer.null();
        break;
    case Op::FindAllFiles:
        putPath(writer, dialect, request.path, false);
        writer.u32(request.listingFlags);
        break;
    case Op::GetFileAttributes:
        putPath(writer, dialect, request.path, false);
        break;
    case Op::RemoveDirectory:
        putPath(writer, dialect, request.path, true);
        break;
    case Op::GetSpecialFolderPath:
        writer.u32(request.folder).u32(request.bufferSize);
        break;
    // Only the newer dialect has a number for this call. In the older one the body would begin
    // with kNoCommand, which operationOf turns down.
    case Op::GetDiskFreeSpaceEx:
        putPath(writer, dialect, request.path, false);
        break;
    }
    return writer.body();
}

DecodedRequest decodeRequest(Dialect dialect, QByteArrayView body)
{
    const bool rapi1 = dialect == Dialect::Rapi1;
    DecodedRequest decoded;
    Reader reader(body);
    decoded.command = reader.u32();
    // A body too short for a command number returns with the outcome still at its initial value.
    if (!reader.ok())
        return decoded;
    const std::optional<Op> op = operationOf(dialect, decoded.command);
    if (!op) {
        // Kept apart from a malformed body, so that the answering side can reply with
        // encodeUnknownCommand. The arguments are not looked at, and decoded.command holds the
        // number received.
        decoded.outcome = DecodedRequest::Outcome::UnknownCommand;
        return decoded;
    }
    Request &request = decoded.request;
    request.op = *op;
    switch (*op) {
    case Op::GetVersionEx:
        break;
    case Op::FindFirstFile:
        request.path = takePath(reader, dialect, false);
        break;
    case Op::FindNextFile:
    case Op::FindClose:
    case Op::CloseHandle:
        request.handle = reader.u32();
        break;
    case Op::CreateFile:
        if (!rapi1)
            request.path = takePath(reader, dialect, false);
        request.access = reader.u32();
        request.share = reader.u32();
        request.creation = reader.u32();
        request.flagsAndAttributes = reader.u32();
        request.templateFile = reader.u32();
        if (rapi1)
            request.path = takePath(reader, dialect, false);
        break;
    case Op::ReadFile:
        request.handle = reader.u32();
        if (rapi1) {
            // A missing buffer is an error here, unlike in GetFileSize, where it is a legitimate
            // choice of the caller.
            const std::optional<quint32> size = reader.out();
            if (!size)
                reader.fail();
            request.count = size.value_or(0);
            takeNull(reader);
        } else {
            request.count = reader.u32();
        }
        break;
    case Op::WriteFile:
        request.handle = reader.u32();
        if (rapi1) {
            const std::optional<QByteArray> data = reader.in();
            if (!data)
                reader.fail();
            request.data = data.value_or(QByteArray());
            takeNull(reader);
        } else {
            const quint32 count = reader.u32();
            // Copied out of the view, so the request does not depend on `body` staying alive.
            request.data = reader.bytes(qsizetype(count)).toByteArray();
        }
        // Derived from the bytes that arrived, so count and data cannot disagree.
        request.count = quint32(request.data.size());
        break;
    case Op::GetFileSize: {
        request.handle = reader.u32();
        const std::optional<quint32> size = reader.out();
        // Presence of the buffer is the whole message: it becomes wantSizeHigh, and its size can
        // only be that of one u32.
        request.wantSizeHigh = size.has_value();
        if (size && *size != 4)
            reader.fail();
        break;
    }
    case Op::DeleteFile:
        request.path = takePath(reader, dialect, true);
        break;
    case Op::MoveFile:
        request.path = takePath(reader, dialect, true);
        request.target = takePath(reader, dialect, true);
        break;
    case Op::CreateDirectory:
        request.path = takePath(reader, dialect, true);
        if (rapi1)
            takeNull(reader);
        break;
    case Op::FindAllFiles:
        request.path = takePath(reader, dialect, false);
        // Whoever answers has to hand these flags on in reply.listingFlags, as encodeReply does
        // not see the request.
        request.listingFlags = reader.u32();
        break;
    case Op::GetFileAttributes:
        request.path = takePath(reader, dialect, false);
        break;
    case Op::RemoveDirectory:
        request.path = takePath(reader, dialect, true);
        break;
    case Op::GetSpecialFolderPath:
        request.folder = reader.u32();
        request.bufferSize = reader.u32();
        break;
    case Op::GetDiskFreeSpaceEx:
        request.path = takePath(reader, dialect, false);
        break;
    }
    decoded.outcome = reader.atEnd() ? DecodedRequest::Outcome::Ok : DecodedRequest::Outcome::Malformed;
    return decoded;
}

// Tells success from a reply's values, because the value that means failure differs from call to
// call. decodeReply relies on it to know whether a body may end early.
bool succeeded(Op op, const Reply &reply)
{
    if (returnsHandle(op))
        return reply.result != kWireInvalidHandle;
    // 0xFFFFFFFF can also be the true low word of a size, as for a file of 4294967295 bytes; a
    // last error of 0 tells that case from a failure. The answering side must therefore clear last
    // error on success.
    if (op == Op::GetFileSize)
        return reply.result != 0xFFFFFFFFu || reply.lastError == 0;
    if (op == Op::GetFileAttributes)
        return reply.result != kInvalidAttributes;
    // No result travels for this call, so last error and the text have to decide.
    if (op == Op::GetSpecialFolderPath)
        return reply.lastError == 0 && !reply.text.isEmpty();
    return reply.result != 0;
}

QByteArray encodeReply(Dialect dialect, Op op, const Reply &reply)
{
    Writer writer;
    // The older dialect puts a status word before every reply: 0 when the call was carried out, 1
    // in encodeRefusal when it was not.
    if (dialect == Dialect::Rapi1)
        writer.u32(0);
    if (op == Op::FindAllFiles)
        return encodeListingReply(writer, dialect, reply);
    if (op == Op::GetSpecialFolderPath) {
        writer.u32(reply.lastError).strR(reply.text);
        return writer.body();
    }
    writer.u32(reply.lastError).u32(reply.result);
    switch (op) {
    case Op::GetVersionEx:
        // May be left out for a failed call only: after a successful result decodeReply goes on to
        // read the record.
        if (reply.version) {
            const QByteArray record = encodeVersionRecord(*reply.version);
            writer.u32(quint32(record.size())).bytes(record);
        }
        break;
    case Op::FindFirstFile:
    case Op::FindNextFile:
        if (reply.findData) {
            const QByteArray record = encodeFindRecord(*reply.findData);
            writer.u32(quint32(record.size())).bytes(record);
        }
        break;
    case Op::ReadFile:
        writer.u32(quint32(reply.data.size())).bytes(reply.data);
        break;
    case Op::WriteFile:
        writer.u32(reply.written);
        break;
    case Op::GetFileSize:
        // For a file of 5368709120 bytes the high word is 1 and the low word, sent as the result,
        // is 1073741824. Without a high word a null takes its place, so the field is present
        // either way.
        if (reply.sizeHigh) {
            char word[4];
            putU32(word, *reply.sizeHigh);
            writer.ropt(QByteArrayView(word, 4));
        } else {
            writer.null();
        }
        break;
    case Op::GetDiskFreeSpaceEx:
        // Each value as its low word, then its high word.
        for (const quint64 value : {reply.freeToCaller, reply.totalBytes, reply.totalFree})
            writer.u32(quint32(value & 0xFFFFFFFFu)).u32(quint32(value >> 32));
        break;
    case Op::FindClose:
    case Op::CreateFile:
    case Op::CloseHandle:
    case Op::DeleteFile:
    case Op::MoveFile:
    case Op::CreateDirectory:
    case Op::GetFileAttributes:
    case Op::RemoveDirectory:
    case Op::FindAllFiles:
    case Op::GetSpecialFolderPath:
        break;
    }
    return writer.body();
}

// Has meaning in the older dialect only, where decodeReply looks for the status word. `hresult`
// must not be zero, or the reader takes what follows for an ordinary reply.
QByteArray encodeRefusal(quint32 hresult)
{
    Writer writer;
    writer.u32(1).u32(hresult);
    return writer.body();
}

QByteArray encodeUnknownCommand(Dialect dialect)
{
    if (dialect == Dialect::Rapi1)
        return encodeRefusal(kNotImplemented);
    // The newer dialect has no status word, so the answer takes the form of a last error and a
    // result.
    Writer writer;
    writer.u32(LastError::NotSupported).u32(0);
    return writer.body();
}

DecodedReply decodeReply(Dialect dialect, const Request &request, QByteArrayView body)
{
    DecodedReply decoded;
    Reader reader(body);
    if (dialect == Dialect::Rapi1) {
        const quint32 status = reader.u32();
        if (status == 1) {
            decoded.hresult = reader.u32();
            // A status of 1 with a code of zero is no refusal: decoding carries on with the
            // ordinary reply behind it.
            if (reader.ok() && decoded.hresult != 0) {
                decoded.outcome = reader.atEnd() ? DecodedReply::Outcome::Refused : DecodedReply::Outcome::Malformed;
                return decoded;
            }
        } else if (status != 0) {
            // Any other status leaves the outcome at its initial value, with nothing more read.
            return decoded;
        }
    }
    Reply &reply = decoded.reply;
    // Has to branch off before the two words below are read, since these replies do not have both
    // of them in every dialect.
    if (hasOwnReplyLayout(request.op)) {
        decodeOwnLayout(reader, dialect, request, reply);
        decoded.outcome = reader.atEnd() ? DecodedReply::Outcome::Ok : DecodedReply::Outcome::Malformed;
        return decoded;
    }
    reply.lastError = reader.u32();
    reply.result = reader.u32();
    if (!reader.ok())
        return decoded;
    // Needed before anything further is read: a successful call that stops here is still read on
    // and fails, while a failed one may stop. A failed call that does send more must send it in
    // full.
    const bool success = succeeded(request.op, reply);
    // A failing call may leave out what follows its result.
    const bool endsEarly = !success && reader.atEnd();
    switch (request.op) {
    case Op::GetVersionEx:
        if (!endsEarly) {
            reply.version = decodeVersionRecord(takeRecord(reader));
        }
        break;
    case Op::FindFirstFile:
    case Op::FindNextFile:
        if (!endsEarly)
            reply.findData = decodeFindRecord(takeRecord(reader));
        break;
    case Op::ReadFile:
        if (!endsEarly) {
            const quint32 count = reader.u32();
            // The device may return fewer bytes than asked but not more: with 4096 asked, a count
            // of 5000 fails the reader.
            if (count > request.count)
                reader.fail();
            reply.data = reader.bytes(qsizetype(count)).toByteArray();
        }
        break;
    case Op::WriteFile:
        if (!endsEarly) {
            reply.written = reader.u32();
            // A device cannot have written more than it was sent; fewer is accepted, and the
            // caller must look at reply.written.
            if (reply.written > quint32(request.data.size()))
                reader.fail();
        }
        break;
    case Op::GetFileSize:
        if (!endsEarly) {
            // A null is valid and leaves sizeHigh unset, which is distinct from a high word of 0.
            const std::optional<QByteArray> high = reader.ropt();
            if (high && high->size() != 4)
                reader.fail();
            else if (high)
                reply.sizeHigh = readU32(high->constData());
        }
        break;
    case Op::GetDiskFreeSpaceEx:
        if (!endsEarly) {
            // The order of the three values is that of encodeReply. The low word has its own
            // statement so that it is surely read before the high one.
            for (quint64 *value : {&reply.freeToCaller, &reply.totalBytes, &reply.totalFree}) {
                const quint32 low = reader.u32();
                *value = quint64(low) | (quint64(reader.u32()) << 32);
            }
        }
        break;
    // Nothing follows the result of these calls, so a single extra byte makes the reply malformed.
    // The last two have returned above and are listed to keep the switch complete.
    case Op::FindClose:
    case Op::CreateFile:
    case Op::CloseHandle:
    case Op::DeleteFile:
    case Op::MoveFile:
    case Op::CreateDirectory:
    case Op::GetFileAttributes:
    case Op::RemoveDirectory:
    case Op::FindAllFiles:
    case Op::GetSpecialFolderPath:
        break;
    }
    decoded.outcome = reader.atEnd() ? DecodedReply::Outcome::Ok : DecodedReply::Outcome::Malformed;
    return decoded;
}

} // namespace rapi
