/*
 * Checks the rapi codec in both dialects, once against message bodies spelled out word by word and
 * once by encoding a value and decoding it again. Small builders make the Request values, data
 * tables pair them with bytes and an expected outcome, and the matching test slots run row by row.
 * Request bodies start with their command number, but reply bodies name no operation, so each
 * reply is decoded together with the request it answers. The later tests go below whole messages,
 * to the fixed-size records, the string and buffer forms, and the command numbers. No test leaves
 * state for another, so they can run alone or in any order.
 */
#include "rapi/RapiCodec.h"
#include "rapi/RapiRecords.h"
#include "rapi/RapiWire.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace rapi;

// The macro has to stand at global scope with fully qualified names, which is why these lines come
// before the unnamed namespace. They let the types be used as columns of the test tables.
Q_DECLARE_METATYPE(rapi::Dialect)
Q_DECLARE_METATYPE(rapi::Op)
Q_DECLARE_METATYPE(rapi::Request)

namespace {

// Spaces are only for grouping the digits into words in the expected values; they are removed
// before the conversion.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds the little-endian UTF-16 form by putting a zero byte after each character, then a
// two-byte NUL. "\a" becomes 5C 00 61 00 00 00, so it counts as 3 characters or 6 bytes, the
// numbers that recur in the tables below. Input must be ASCII, since a byte above 0x7F would not
// widen to the right UTF-16 unit.
QByteArray utf16z(const char *ascii)
{
    QByteArray bytes;
    for (const char *c = ascii; *c; ++c)
        bytes.append(*c).append('\0');
    return bytes.append(2, '\0');
}

// Packs 32-bit words with the codec's own Writer. A wrong byte order there would therefore appear
// on both sides of a comparison and cancel out; the rows and tests that use hex() are the ones
// that pin the order down.
QByteArray words(std::initializer_list<quint32> values)
{
    Writer writer;
    for (quint32 value : values)
        writer.u32(value);
    return writer.body();
}

// The target matters only to MoveFile, the one operation here with two paths; elsewhere it stays
// empty.
Request pathRequest(Op op, const QString &path, const QString &target = {})
{
    Request request;
    request.op = op;
    request.path = path;
    request.target = target;
    return request;
}

Request handleRequest(Op op, quint32 handle)
{
    Request request;
    request.op = op;
    request.handle = handle;
    return request;
}

// The path holds a doubled backslash on purpose: the codec has to carry it as it stands. It has 5
// characters, so it travels as 6 with the NUL, or 12 bytes.
Request createRequest()
{
    Request request = pathRequest(Op::CreateFile, u"\\D\\\\a"_s);
    request.access = 0x40000000; // GENERIC_WRITE
    request.creation = 1; // CREATE_NEW
    request.flagsAndAttributes = 0x80; // FILE_ATTRIBUTE_NORMAL
    return request;
}

// The flags choose which fields each entry of the reply will hold, so the same request is needed
// again to decode that reply.
Request listingRequest(const QString &pattern, quint32 flags)
{
    Request request = pathRequest(Op::FindAllFiles, pattern);
    request.listingFlags = flags;
    return request;
}

Request specialFolderRequest(quint32 folder)
{
    Request request;
    request.op = Op::GetSpecialFolderPath;
    request.folder = folder;
    request.bufferSize = 260;
    return request;
}

// The count is also the limit for the reply: decoding fails when more bytes come back than were
// asked for.
Request readRequest(quint32 count)
{
    Request request = handleRequest(Op::ReadFile, 7);
    request.count = count;
    return request;
}

// Keeps count equal to the size of the data. The round trip compares both fields, and a count
// beyond the data would make the encoded body malformed.
Request writeRequest(const QByteArray &data)
{
    Request request = handleRequest(Op::WriteFile, 7);
    request.data = data;
    request.count = quint32(data.size());
    return request;
}

// One request per operation that both dialects know, with extra variants where the encoding
// branches. GetDiskFreeSpaceEx is left out because the older dialect has no number for it, and has
// its own test at the end. The samples include an empty write, data with a zero byte in it, a
// trailing and a doubled backslash, and characters outside ASCII.
QList<Request> everyRequest()
{
    Request size = handleRequest(Op::GetFileSize, 9);
    Request sizeLowOnly = size;
    // The caller may decline the high half of the size. The flag itself must survive the round
    // trip, so both variants are in the list.
    sizeLowOnly.wantSizeHigh = false;
    Request get;
    get.op = Op::GetVersionEx;
    return {get,
            pathRequest(Op::FindFirstFile, u"\\DUVIRA\\*"_s),
            handleRequest(Op::FindNextFile, 3),
            handleRequest(Op::FindClose, 3),
            createRequest(),
            readRequest(2048),
            writeRequest(QByteArray("\0\1\2\xff", 4)),
            writeRequest({}),
            size,
            sizeLowOnly,
            handleRequest(Op::CloseHandle, 0x1234),
            pathRequest(Op::DeleteFile, u"\\x\\\\golf.db"_s),
            pathRequest(Op::MoveFile, u"\\a"_s, u"\\b \u00e9\u4e2d"_s),
            pathRequest(Op::CreateDirectory, u"\\DUVIRA\\DB\\"_s),
            listingRequest(u"\\My Documents\\*.*"_s, 0xFF | ListingField::FoldersOnly),
            pathRequest(Op::GetFileAttributes, u"\\DUVIRA"_s),
            pathRequest(Op::RemoveDirectory, u"\\Old\\"_s),
            specialFolderRequest(kSpecialFolderMyDocuments)};
}

// Compares field by field, including fields the operation does not use, so a decoder that leaves a
// stray value in one of them is caught too. A field added to Request must be added here as well,
// or the round trip would pass without looking at it.
bool sameRequest(const Request &a, const Request &b)
{
    return a.op == b.op && a.handle == b.handle && a.path == b.path && a.target == b.target && a.access == b.access
        && a.share == b.share && a.creation == b.creation && a.flagsAndAttributes == b.flagsAndAttributes
        && a.templateFile == b.templateFile && a.count == b.count && a.data == b.data
        && a.wantSizeHigh == b.wantSizeHigh && a.listingFlags == b.listingFlags && a.folder == b.folder
        && a.bufferSize == b.bufferSize;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs each slot with the one of the
// same name plus "_data". The _data slot runs first and fills the table, then the test slot runs
// once for each row. Renaming one of a pair without the other breaks the link.
class tst_RapiCodec : public QObject {
    Q_OBJECT

private slots:
    void requestsRoundTrip_data();
    void requestsRoundTrip();
    void requestBytes_data();
    void requestBytes();
    void badRequests_data();
    void badRequests();
    void replies_data();
    void replies();
    void repliesRoundTrip_data();
    void repliesRoundTrip();
    void listingEntryBytes_data();
    void listingEntryBytes();
    void unknownCommandIsAFailedCall();
    void findRecordFieldByField();
    void versionRecordFieldByField();
    void shortRecordsReadAsZero();
    void stringFormsOfReplies();
    void commandNumbers_data();
    void commandNumbers();
    void diskFreeSpaceOfTheNewerDialectOnly();
};

void tst_RapiCodec::requestsRoundTrip_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<Request>("request");
    for (const Dialect dialect : {Dialect::Rapi1, Dialect::Rapi2}) {
        int index = 0;
        // The row name carries the position in everyRequest(), counted from 0, so "dialect 2,
        // request 4" is the CreateFile request in the newer dialect. Inserting an entry in the
        // middle of that list renumbers the rows after it.
        for (const Request &request : everyRequest())
            QTest::addRow("dialect %d, request %d", dialect == Dialect::Rapi1 ? 1 : 2, index++) << dialect << request;
    }
}

// A round trip alone would miss an error made the same way in both directions; requestBytes()
// covers that by fixing the bytes.
void tst_RapiCodec::requestsRoundTrip()
{
    QFETCH(Dialect, dialect);
    QFETCH(Request, request);
    const DecodedRequest decoded = decodeRequest(dialect, encodeRequest(dialect, request));
    QCOMPARE(decoded.outcome, DecodedRequest::Outcome::Ok);
    // The decoder reports the raw command number besides the operation, and it has to be the
    // number of the dialect in use.
    QCOMPARE(decoded.command, commandNumber(dialect, request.op));
    QVERIFY(sameRequest(decoded.request, request));
}

// The layouts on the wire, byte for byte: where each dialect puts its path, which
// string form it uses and how buffers travel.
void tst_RapiCodec::requestBytes_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray a = utf16z("\\a");
    // A default-made Request is the version call, and its body is the command word with no
    // arguments.
    QTest::newRow("version, older") << Dialect::Rapi1 << Request{} << words({0x3B});
    QTest::newRow("version, newer") << Dialect::Rapi2 << Request{} << words({0x43});
    // The older S1 form is a presence word 1 and a count of characters, NUL included: 1, 3. The
    // newer S2 form has just a count of bytes: 6.
    QTest::newRow("find first, S1") << Dialect::Rapi1 << pathRequest(Op::FindFirstFile, u"\\a"_s)
                                    << words({0x00, 1, 3}) + a;
    QTest::newRow("find first, S2") << Dialect::Rapi2 << pathRequest(Op::FindFirstFile, u"\\a"_s)
                                    << words({0x11, 6}) + a;
    // Both dialects send the same five numbers in the same order: access, share, creation, flags
    // and template. They differ in where the path goes, after the numbers here and before them in
    // the next row.
    QTest::newRow("create, path last") << Dialect::Rapi1 << createRequest()
                                       << words({0x05, 0x40000000, 0, 1, 0x80, 0, 1, 6}) + utf16z("\\D\\\\a");
    QTest::newRow("create, path first") << Dialect::Rapi2 << createRequest()
                                        << words({0x16, 12}) + utf16z("\\D\\\\a") + words({0x40000000, 0, 1, 0x80, 0});
    // The older dialect describes the buffer to be filled as 1, size, 0, without sending its
    // contents, and ends with a 0 for a null pointer. The newer one sends only the handle and the
    // count.
    QTest::newRow("read, OUT and a null") << Dialect::Rapi1 << readRequest(2048) << words({0x06, 7, 1, 2048, 0, 0});
    QTest::newRow("read, count") << Dialect::Rapi2 << readRequest(2048) << words({0x17, 7, 2048});
    // Nothing pads the data to a word boundary: after the 3 bytes "xyz" the closing zero word
    // starts at once, so later words may be unaligned.
    QTest::newRow("write, IN and a null")
        << Dialect::Rapi1 << writeRequest("xyz") << words({0x07, 7, 1, 3}) + "xyz" + words({0});
    QTest::newRow("write, count and data") << Dialect::Rapi2 << writeRequest("xyz") << words({0x18, 7, 3}) + "xyz";
    // The high half is asked for as a 4-byte buffer to fill, hence 1, 4, 0 after the handle.
    QTest::newRow("size with its high part")
        << Dialect::Rapi1 << handleRequest(Op::GetFileSize, 9) << words({0x1D, 9, 1, 4, 0});
    // The O1 form counts bytes, not characters, and has a second 1 between the count and the text:
    // 1, 6, 1.
    QTest::newRow("delete, O1") << Dialect::Rapi1 << pathRequest(Op::DeleteFile, u"\\a"_s)
                                << words({0x1C, 1, 6, 1}) + a;
    QTest::newRow("delete, S2") << Dialect::Rapi2 << pathRequest(Op::DeleteFile, u"\\a"_s) << words({0x2D, 6}) + a;
    QTest::newRow("disk free space, S2") << Dialect::Rapi2 << pathRequest(Op::GetDiskFreeSpaceEx, u"\\a"_s)
                                         << words({0x5C, 6}) + a;
    QTest::newRow("move, two O1") << Dialect::Rapi1 << pathRequest(Op::MoveFile, u"\\a"_s, u"\\b"_s)
                                  << words({0x1A, 1, 6, 1}) + a + words({1, 6, 1}) + utf16z("\\b");
    QTest::newRow("folder, O1 and no security")
        << Dialect::Rapi1 << pathRequest(Op::CreateDirectory, u"\\a"_s) << words({0x17, 1, 6, 1}) + a + words({0});
    QTest::newRow("folder, S2") << Dialect::Rapi2 << pathRequest(Op::CreateDirectory, u"\\a"_s) << words({0x28, 6}) + a;
    // Written in hex rather than with words(), so this row fixes the little-endian order itself:
    // 0x01020304 has to appear as 04 03 02 01.
    QTest::newRow("close") << Dialect::Rapi2 << handleRequest(Op::CloseHandle, 0x01020304) << hex("19000000 04030201");
    QTest::newRow("whole folder, S1 and flags")
        << Dialect::Rapi1 << listingRequest(u"\\a"_s, 0x4080) << words({0x09, 1, 3}) + a + words({0x4080});
    QTest::newRow("whole folder, S2 and flags")
        << Dialect::Rapi2 << listingRequest(u"\\a"_s, 0x21) << words({0x1A, 6}) + a + words({0x21});
    QTest::newRow("attributes, S1") << Dialect::Rapi1 << pathRequest(Op::GetFileAttributes, u"\\a"_s)
                                    << words({0x03, 1, 3}) + a;
    QTest::newRow("attributes, S2") << Dialect::Rapi2 << pathRequest(Op::GetFileAttributes, u"\\a"_s)
                                    << words({0x14, 6}) + a;
    QTest::newRow("remove folder, O1") << Dialect::Rapi1 << pathRequest(Op::RemoveDirectory, u"\\a"_s)
                                       << words({0x18, 1, 6, 1}) + a;
    QTest::newRow("remove folder, S2") << Dialect::Rapi2 << pathRequest(Op::RemoveDirectory, u"\\a"_s)
                                       << words({0x29, 6}) + a;
    QTest::newRow("special folder, older") << Dialect::Rapi1 << specialFolderRequest(5) << words({0x44, 5, 260});
    QTest::newRow("special folder, newer") << Dialect::Rapi2 << specialFolderRequest(5) << words({0x4B, 5, 260});
}

void tst_RapiCodec::requestBytes()
{
    QFETCH(Dialect, dialect);
    QFETCH(Request, request);
    QFETCH(QByteArray, expected);
    // Both sides are turned into spaced hex so that a failure prints readable bytes.
    QCOMPARE(encodeRequest(dialect, request).toHex(' '), expected.toHex(' '));
}

// What a device reads from a desktop that sends something else than a request.
void tst_RapiCodec::badRequests_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<DecodedRequest::Outcome>("outcome");
    using O = DecodedRequest::Outcome;
    QTest::newRow("empty") << Dialect::Rapi2 << QByteArray() << O::Malformed;
    // 0x3B is the version call of the older dialect, and the row below does the reverse with 0x43.
    // The numbers are looked up per dialect, and a number from the other one must not be accepted.
    QTest::newRow("unknown command") << Dialect::Rapi2 << words({0x3B}) << O::UnknownCommand;
    QTest::newRow("newer command to an older device") << Dialect::Rapi1 << words({0x43}) << O::UnknownCommand;
    // A body must be used up exactly. CloseHandle takes one word, so the extra 0 makes the whole
    // request malformed.
    QTest::newRow("bytes after the arguments") << Dialect::Rapi2 << words({0x19, 1, 0}) << O::Malformed;
    QTest::newRow("handle cut short") << Dialect::Rapi2 << hex("19000000 0102") << O::Malformed;
    QTest::newRow("string without its NUL") << Dialect::Rapi2 << words({0x2D, 4}) + "\\\0a\0" << O::Malformed;
    QTest::newRow("odd byte count") << Dialect::Rapi2 << words({0x2D, 3}) + "\\\0\0" << O::Malformed;
    // The length is even, so a check for odd byte counts does not stop it; it has to be compared
    // with the bytes that remain.
    QTest::newRow("string longer than the body")
        << Dialect::Rapi2 << words({0x2D, 0xFFFFFFFE}) + utf16z("\\a") << O::Malformed;
    // Doubled into bytes this count is 0xFFFFFFFE, which would be -2 in a signed 32-bit integer
    // and could slip under a simple upper limit.
    QTest::newRow("character count too large")
        << Dialect::Rapi1 << words({0x00, 1, 0x7FFFFFFF}) + utf16z("\\a") << O::Malformed;
    // A length of 0 stands for a null string, which differs from an empty one: that would still
    // have its 2-byte NUL.
    QTest::newRow("null path where one is needed") << Dialect::Rapi2 << words({0x2D, 0}) << O::Malformed;
    QTest::newRow("write longer than its data") << Dialect::Rapi2 << words({0x18, 7, 100}) + "xyz" << O::Malformed;
    // Both pointers are null here. The second may be, as in the valid request, but without the
    // first there is no count to read.
    QTest::newRow("read without its buffer") << Dialect::Rapi1 << words({0x06, 7, 0, 0}) << O::Malformed;
    QTest::newRow("O1 whose inner word is not 1")
        << Dialect::Rapi1 << words({0x1C, 1, 6, 0}) + utf16z("\\a") << O::Malformed;
}

void tst_RapiCodec::badRequests()
{
    QFETCH(Dialect, dialect);
    QFETCH(QByteArray, body);
    QFETCH(DecodedRequest::Outcome, outcome);
    QCOMPARE(decodeRequest(dialect, body).outcome, outcome);
}

// Replies as a device may send them, each judged against the request it answers.
void tst_RapiCodec::replies_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<DecodedReply::Outcome>("outcome");
    QTest::addColumn<quint32>("lastError");
    QTest::addColumn<quint32>("result");
    using O = DecodedReply::Outcome;
    // An all-zero record is enough, since these rows judge only the framing; the fields inside are
    // tested further down.
    const QByteArray record(kFindRecordBytes, '\0');
    const Request find = pathRequest(Op::FindFirstFile, u"\\*"_s);

    // An older reply begins with a status word, then the last error and the result: 0, 0, 1. A
    // newer reply has no status, so the next row starts with the last error 6 and then the result
    // 0.
    QTest::newRow("close, older") << Dialect::Rapi1 << handleRequest(Op::CloseHandle, 1) << words({0, 0, 1}) << O::Ok
                                  << 0u << 1u;
    QTest::newRow("close, newer") << Dialect::Rapi2 << handleRequest(Op::CloseHandle, 1) << words({6, 0}) << O::Ok << 6u
                                  << 0u;
    // Status 1 puts an HRESULT in front of the rest. If it is 0, the reply continues as usual with
    // last error 0 and result 1; if not, as in the next row, the reply ends there and counts as
    // refused.
    QTest::newRow("status 1 with HRESULT 0 goes on")
        << Dialect::Rapi1 << handleRequest(Op::CloseHandle, 1) << words({1, 0, 0, 1}) << O::Ok << 0u << 1u;
    QTest::newRow("refused by the device")
        << Dialect::Rapi1 << handleRequest(Op::CloseHandle, 1) << words({1, kNotImplemented}) << O::Refused << 0u << 0u;
    QTest::newRow("unknown status") << Dialect::Rapi1 << handleRequest(Op::CloseHandle, 1) << words({2, 0, 1})
                                    << O::Malformed << 0u << 0u;
    // A failed decode is an outcome of its own. The expected last error and result in such rows
    // are not compared.
    QTest::newRow("cut before its result")
        << Dialect::Rapi2 << handleRequest(Op::CloseHandle, 1) << words({0}) << O::Malformed << 0u << 0u;
    QTest::newRow("a word too many") << Dialect::Rapi2 << handleRequest(Op::CloseHandle, 1) << words({0, 1, 0})
                                     << O::Malformed << 0u << 0u;
    QTest::newRow("find, whole") << Dialect::Rapi2 << find << words({0, 5, 560}) + record << O::Ok << 0u << 5u;
    // The result 0xFFFFFFFF marks a failed search, and then the record may be missing. The same
    // gap after the valid handle 5, two rows down, is malformed.
    QTest::newRow("find failed, no record")
        << Dialect::Rapi2 << find << words({18, 0xFFFFFFFF}) << O::Ok << 18u << 0xFFFFFFFFu;
    // A device may also send the record after a failure. Its bytes have to be consumed, or they
    // would count as surplus and spoil a valid reply.
    QTest::newRow("find failed, record all the same")
        << Dialect::Rapi2 << find << words({2, 0xFFFFFFFF, 560}) + record << O::Ok << 2u << 0xFFFFFFFFu;
    QTest::newRow("find succeeded without record")
        << Dialect::Rapi2 << find << words({0, 5}) << O::Malformed << 0u << 5u;
    // One byte more than the 560 that follow, to test the limit exactly. The next row's size would
    // be -16 if taken as signed, so it must not pass as small.
    QTest::newRow("record size past the body")
        << Dialect::Rapi2 << find << words({0, 5, 561}) + record << O::Malformed << 0u << 5u;
    QTest::newRow("record size far past the body")
        << Dialect::Rapi2 << find << words({0, 5, 0xFFFFFFF0}) + record << O::Malformed << 0u << 5u;
    // 44 bytes are the 40 of the fixed fields and two characters of the name. A record shorter
    // than the full size is accepted.
    QTest::newRow("shorter record") << Dialect::Rapi2 << find << words({0, 5, 44}) + record.left(44) << O::Ok << 0u
                                    << 5u;
    QTest::newRow("read within its count")
        << Dialect::Rapi2 << readRequest(4) << words({0, 1, 3}) + "abc" << O::Ok << 0u << 1u;
    QTest::newRow("read more than asked")
        << Dialect::Rapi2 << readRequest(2) << words({0, 1, 3}) + "abc" << O::Malformed << 0u << 1u;
    // The request asks for the largest possible count, so the limit on what was asked cannot
    // reject this reply. Only the comparison with the 3 bytes present can.
    QTest::newRow("read count past the body")
        << Dialect::Rapi2 << readRequest(0xFFFFFFFF) << words({0, 1, 0xFFFFFFFF}) + "abc" << O::Malformed << 0u << 1u;
    // Success with no bytes is how the end of a file shows, so an empty read must not be taken for
    // an error.
    QTest::newRow("read at the end") << Dialect::Rapi1 << readRequest(2048) << words({0, 0, 1, 0}) << O::Ok << 0u << 1u;
    // Only 2 bytes were sent, so a count of 3 cannot be true, and a caller using it to advance
    // would skip data.
    QTest::newRow("write reports more than sent")
        << Dialect::Rapi2 << writeRequest("ab") << words({0, 1, 3}) << O::Malformed << 0u << 1u;
    QTest::newRow("disk free space, three values") << Dialect::Rapi2 << pathRequest(Op::GetDiskFreeSpaceEx, u"\\a"_s)
                                                   << words({0, 1, 1, 2, 3, 4, 5, 6}) << O::Ok << 0u << 1u;
    // After a failure the six words of the three values may be absent; after a success, as in the
    // next row, a reply with only three of them is malformed.
    QTest::newRow("disk free space failed, nothing after")
        << Dialect::Rapi2 << pathRequest(Op::GetDiskFreeSpaceEx, u"\\a"_s) << words({50, 0}) << O::Ok << 50u << 0u;
    QTest::newRow("disk free space cut in its values")
        << Dialect::Rapi2 << pathRequest(Op::GetDiskFreeSpaceEx, u"\\a"_s) << words({0, 1, 1, 2, 3}) << O::Malformed
        << 0u << 1u;
    // The count follows even when the call failed, since part of the data may have been written:
    // here 1 byte of 2.
    QTest::newRow("write on a full card")
        << Dialect::Rapi2 << writeRequest("ab") << words({112, 0, 1}) << O::Ok << 112u << 0u;
    // After the result 10 comes an optional buffer as presence 1, size 4 and a further 1, then its
    // content, the high half 2.
    QTest::newRow("size with its high part")
        << Dialect::Rapi2 << handleRequest(Op::GetFileSize, 1) << words({0, 10, 1, 4, 1, 2}) << O::Ok << 0u << 10u;
    // All 8 announced bytes are there, so the body is consistent in itself; it is rejected only
    // because the high half has to be 4 bytes.
    QTest::newRow("size whose high part is not 4 bytes") << Dialect::Rapi2 << handleRequest(Op::GetFileSize, 1)
                                                         << words({0, 10, 1, 8, 1, 2, 0}) << O::Malformed << 0u << 10u;
    // The length in the name is the whole body: four words, 16 bytes, and the 276-byte record.
    QTest::newRow("version, 292 bytes") << Dialect::Rapi1 << Request{}
                                        << words({0, 0, 1, 276}) + QByteArray(kVersionRecordBytes, '\0') << O::Ok << 0u
                                        << 1u;
    // Read as the older layout everything moves by one word: status 0, last error 1, result 276,
    // and then a zero from the record where its size should be. Mixing up the dialects has to show
    // as malformed, not as a version full of zeros.
    QTest::newRow("version, newer layout read as older")
        << Dialect::Rapi1 << Request{} << words({0, 1, 276}) + QByteArray(kVersionRecordBytes, '\0') << O::Malformed
        << 0u << 0u;
    // A call the device does not know, answered as a failed call in the newer dialect.
    QTest::newRow("not supported") << Dialect::Rapi2 << Request{} << encodeUnknownCommand(Dialect::Rapi2) << O::Ok
                                   << 50u << 0u;
    // The result word carries the attributes themselves, so 0x10 is an answer and not a success
    // flag. 0xFFFFFFFF in the next row is the failure value, with the reason in the last error.
    QTest::newRow("attributes of a folder")
        << Dialect::Rapi2 << pathRequest(Op::GetFileAttributes, u"\\a"_s) << words({0, 0x10}) << O::Ok << 0u << 0x10u;
    QTest::newRow("attributes of nothing") << Dialect::Rapi1 << pathRequest(Op::GetFileAttributes, u"\\a"_s)
                                           << words({0, 2, 0xFFFFFFFF}) << O::Ok << 2u << 0xFFFFFFFFu;
    QTest::newRow("removed folder") << Dialect::Rapi2 << pathRequest(Op::RemoveDirectory, u"\\a"_s) << words({0, 1})
                                    << O::Ok << 0u << 1u;
    // The captured reply: "\My Documents" as 13 characters, then 28 bytes.
    QTest::newRow("special folder, older") << Dialect::Rapi1 << specialFolderRequest(5)
                                           << words({0, 0, 13}) + utf16z("\\My Documents") << O::Ok << 0u << 0u;
    // The count of 2 leaves out the NUL, so 6 bytes are needed after it; only 4 are there.
    QTest::newRow("special folder without its NUL")
        << Dialect::Rapi2 << specialFolderRequest(5) << words({0, 2}) + QByteArray("\\\0a\0", 4) << O::Malformed << 0u
        << 0u;
    // Two fields are asked for, so each entry is just two words, with neither a name nor a name
    // length.
    const Request listing = listingRequest(u"\\*"_s, ListingField::Attributes | ListingField::SizeLow);
    // The older reply goes from the status straight to the count of entries, 2, and has no result
    // word; the decoder supplies the result 1. The newer one has last error, result and then the
    // count.
    QTest::newRow("whole folder, older") << Dialect::Rapi1 << listing << words({0, 2, 0x10, 0, 0x20, 7}) << O::Ok << 0u
                                         << 1u;
    QTest::newRow("whole folder, newer") << Dialect::Rapi2 << listing << words({0, 1, 1, 0x20, 7}) << O::Ok << 0u << 1u;
    // 0x40000000 entries of 8 bytes make 0x200000000, which is 0 in 32 bits. A product cut to that
    // size would seem to fit, and the decoder would go on to read a billion entries.
    QTest::newRow("whole folder, more entries than bytes")
        << Dialect::Rapi2 << listing << words({0, 1, 0x40000000, 0x20, 7}) << O::Malformed << 0u << 0u;
    // An entry without fields takes no bytes, so the length of the body cannot limit the count.
    // The decoder has to refuse the combination instead of making as many empty entries as the
    // device claims.
    QTest::newRow("whole folder, entries of no fields")
        << Dialect::Rapi2 << listingRequest(u"\\*"_s, 0) << words({0, 1, 3}) << O::Malformed << 0u << 0u;
}

void tst_RapiCodec::replies()
{
    QFETCH(Dialect, dialect);
    QFETCH(Request, request);
    QFETCH(QByteArray, body);
    QFETCH(DecodedReply::Outcome, outcome);
    QFETCH(quint32, lastError);
    QFETCH(quint32, result);
    const DecodedReply decoded = decodeReply(dialect, request, body);
    QCOMPARE(decoded.outcome, outcome);
    // Last error and result have a meaning only in a reply that was decoded completely, so for the
    // other outcomes the table's values are ignored.
    if (outcome == DecodedReply::Outcome::Ok) {
        QCOMPARE(decoded.reply.lastError, lastError);
        QCOMPARE(decoded.reply.result, result);
    }
    if (outcome == DecodedReply::Outcome::Refused)
        QCOMPARE(decoded.hresult, kNotImplemented);
}

void tst_RapiCodec::repliesRoundTrip_data()
{
    QTest::addColumn<Dialect>("dialect");
    for (const Dialect dialect : {Dialect::Rapi1, Dialect::Rapi2})
        QTest::addRow("dialect %d", dialect == Dialect::Rapi1 ? 1 : 2) << dialect;
}

void tst_RapiCodec::repliesRoundTrip()
{
    QFETCH(Dialect, dialect);
    Reply read;
    read.result = 1;
    // The zero byte needs the explicit length, and it shows that data is carried by count and not
    // as a C string. The request below asks for exactly these 3 bytes, since a smaller count would
    // make the reply malformed.
    read.data = QByteArray("\0\xff\x10", 3);
    DecodedReply decoded = decodeReply(dialect, readRequest(3), encodeReply(dialect, Op::ReadFile, read));
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.data, read.data);

    Reply written;
    // A failed write that still got one byte out: the written count has to come back along with
    // the error.
    written.result = 0;
    written.lastError = 112; // the disk is full
    written.written = 1;
    decoded = decodeReply(dialect, writeRequest("ab"), encodeReply(dialect, Op::WriteFile, written));
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.written, 1u);
    QCOMPARE(decoded.reply.lastError, 112u);

    Reply size;
    // The low half has its top bit set, to show that it stays unsigned and is not mistaken for a
    // failure. Together the halves stand for 0x1289ABCDEF.
    size.result = 0x89ABCDEF;
    size.sizeHigh = 0x12;
    decoded = decodeReply(dialect, handleRequest(Op::GetFileSize, 1), encodeReply(dialect, Op::GetFileSize, size));
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.result, 0x89ABCDEFu);
    QCOMPARE(decoded.reply.sizeHigh, std::optional<quint32>(0x12));

    Reply found;
    found.result = 4;
    found.findData = FindRecord{};
    found.findData->attributes = kAttributeDirectory;
    found.findData->name[0] = u'D';
    decoded = decodeReply(dialect, pathRequest(Op::FindFirstFile, u"\\*"_s),
                          encodeReply(dialect, Op::FindFirstFile, found));
    // QCOMPARE leaves the function when it fails, so findData is only dereferenced after a good
    // outcome.
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.findData->attributes, kAttributeDirectory);
    QCOMPARE(decoded.reply.findData->name[0], u'D');
}

void tst_RapiCodec::listingEntryBytes_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QByteArray>("expected");
    // The fields in their order: name length, attributes, the three times, size high
    // and low, object id, then the name with its NUL.
    const QByteArray fields = words({0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9}) + utf16z("ab");
    // "ab" with its NUL is 3 characters or 6 bytes, and this length comes before the attributes,
    // away from the name itself. The words before it are status 0 and count 1 here, and last error
    // 0, result 1 and count 1 in the newer dialect.
    QTest::newRow("older: no last error, length in characters") << Dialect::Rapi1 << words({0, 1, 3}) + fields;
    QTest::newRow("newer: last error and BOOL, length in bytes") << Dialect::Rapi2 << words({0, 1, 1, 6}) + fields;
}

// A whole folder's listing, each entry with the fields asked for.
void tst_RapiCodec::listingEntryBytes()
{
    QFETCH(Dialect, dialect);
    QFETCH(QByteArray, expected);
    FindRecord entry;
    entry.attributes = 0x20;
    // The two halves of each time differ, so the expected 1, 2 shows that the low word goes first.
    entry.creationTime = 0x0000000200000001ull;
    entry.lastAccessTime = 0x0000000400000003ull;
    entry.lastWriteTime = 0x0000000600000005ull;
    entry.sizeHigh = 7;
    entry.sizeLow = 8;
    entry.oid = 9;
    entry.setName(u"ab"_s);
    Reply reply;
    reply.result = 1;
    // encodeReply() sees no request, so the reply has to bring the flags along. They must equal
    // those given to decodeReply() below; other flags would make it look for fields that are not
    // there.
    reply.listingFlags = 0xFF;
    reply.entries = {entry};
    const QByteArray body = encodeReply(dialect, Op::FindAllFiles, reply);
    QCOMPARE(body.toHex(' '), expected.toHex(' '));

    const DecodedReply decoded = decodeReply(dialect, listingRequest(u"\\*"_s, 0xFF), body);
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.entries.size(), 1);
    const FindRecord &back = decoded.reply.entries.first();
    QCOMPARE(back.nameText(), u"ab"_s);
    QCOMPARE(back.lastWriteTime, entry.lastWriteTime);
    QCOMPARE(back.sizeLow, 8u);
    QCOMPARE(back.oid, 9u);
}

// The dialects say this differently. The older one can refuse through its status word and an
// HRESULT; the newer one has no status, so the caller sees an ordinary result of 0 with last error
// 50.
void tst_RapiCodec::unknownCommandIsAFailedCall()
{
    QCOMPARE(encodeUnknownCommand(Dialect::Rapi1).toHex(' '), words({1, kNotImplemented}).toHex(' '));
    QCOMPARE(encodeUnknownCommand(Dialect::Rapi2).toHex(' '), words({50, 0}).toHex(' '));
}

// The record's fields sit at fixed offsets, packed: a struct puts its 64-bit times
// 4 bytes later, so a copy of the struct would shift every field.
void tst_RapiCodec::findRecordFieldByField()
{
    // Guards the reason for the field-by-field code: were the sizes equal, copying the struct
    // would look tempting. The wire record is 40 bytes of fixed fields and 260 characters of 2
    // bytes, 560 in all.
    static_assert(sizeof(FindRecord) != kFindRecordBytes);
    FindRecord data;
    // The bytes within each number differ, so a wrong order or a shifted offset changes the
    // comparison.
    data.attributes = 0x11223344;
    data.creationTime = 0x0102030405060708ull;
    data.lastAccessTime = 0x1112131415161718ull;
    data.lastWriteTime = 0x2122232425262728ull;
    data.sizeHigh = 0x31323334;
    data.sizeLow = 0x41424344;
    data.oid = 0x51525354;
    data.name[0] = u'g';
    data.name[1] = u'\u00e9';
    data.name[259] = u'z';
    const QByteArray record = encodeFindRecord(data);
    QCOMPARE(record.size(), kFindRecordBytes);
    QCOMPARE(record.mid(0, 4), hex("44332211"));
    QCOMPARE(record.mid(4, 8), hex("0807060504030201"));
    QCOMPARE(record.mid(12, 8), hex("1817161514131211"));
    QCOMPARE(record.mid(20, 8), hex("2827262524232221"));
    QCOMPARE(record.mid(28, 4), hex("34333231"));
    QCOMPARE(record.mid(32, 4), hex("44434241"));
    QCOMPARE(record.mid(36, 4), hex("54535251"));
    QCOMPARE(record.mid(40, 4), hex("6700e900"));
    // The last of the 260 characters sits at 40 + 2 * 259 = 558, the last two bytes. It is filled
    // here to show that the name is written to its very end.
    QCOMPARE(record.mid(558, 2), hex("7a00"));

    const FindRecord back = decodeFindRecord(record);
    QCOMPARE(back.attributes, data.attributes);
    QCOMPARE(back.creationTime, data.creationTime);
    QCOMPARE(back.lastAccessTime, data.lastAccessTime);
    QCOMPARE(back.lastWriteTime, data.lastWriteTime);
    QCOMPARE(back.sizeHigh, data.sizeHigh);
    QCOMPARE(back.sizeLow, data.sizeLow);
    QCOMPARE(back.oid, data.oid);
    QCOMPARE(back.name[1], u'\u00e9');
    QCOMPARE(back.name[259], u'z');
}

void tst_RapiCodec::versionRecordFieldByField()
{
    VersionRecord info;
    info.major = 5;
    info.minor = 1;
    info.build = 1700;
    info.platform = 3;
    info.service[0] = u'X';
    info.service[127] = u'Y';
    const QByteArray record = encodeVersionRecord(info);
    QCOMPARE(record.size(), kVersionRecordBytes);
    // The first word is the record's own size, 276 or 0x114, though the test never sets it. Build
    // 1700 is 0x6A4, hence a4 06 00 00.
    QCOMPARE(record.left(20), hex("14010000 05000000 01000000 a4060000 03000000"));
    QCOMPARE(record.mid(20, 2), hex("5800"));
    // The text starts after five words, at 20, so character 127 lies at 20 + 2 * 127 = 274 and
    // ends the record.
    QCOMPARE(record.mid(274, 2), hex("5900"));
    const VersionRecord back = decodeVersionRecord(record);
    QCOMPARE(back.size, 276u);
    QCOMPARE(back.major, 5u);
    QCOMPARE(back.minor, 1u);
    QCOMPARE(back.build, 1700u);
    QCOMPARE(back.platform, 3u);
    QCOMPARE(back.service[127], u'Y');
}

// A device may trim its record after the name; the missing tail reads as zero.
void tst_RapiCodec::shortRecordsReadAsZero()
{
    // 4 bytes of attributes and 36 of filler reach offset 40, where the name begins. The filler is
    // not zero, so a name read from too early would show it. name[2] is the NUL that was sent,
    // while name[259] lies past the 46 bytes.
    QByteArray record = hex("10000000") + QByteArray(36, '\x7f') + utf16z("DB");
    FindRecord data = decodeFindRecord(record);
    QCOMPARE(data.attributes, kAttributeDirectory);
    QCOMPARE(data.name[0], u'D');
    QCOMPARE(data.name[2], u'\0');
    QCOMPARE(data.name[259], u'\0');
    // The cut may even fall inside a field: two of the four attribute bytes are present, and the
    // missing upper ones count as zero.
    data = decodeFindRecord(hex("2000"));
    QCOMPARE(data.attributes, 0x20u);
    QCOMPARE(data.sizeLow, 0u);
    QCOMPARE(decodeVersionRecord({}).major, 0u);
}

// A string in a reply counts its characters without the NUL; the other forms count
// characters or bytes with it.
void tst_RapiCodec::stringFormsOfReplies()
{
    Writer writer;
    writer.strR(u"\\My Documents");
    QCOMPARE(writer.body().left(4), hex("0d000000"));
    // The count says 13, yet 14 characters are written, because the NUL travels without being
    // counted: 4 bytes of count and 28 of text.
    QCOMPARE(writer.body().size(), 4 + 28);
    Reader reader(writer.body());
    QCOMPARE(reader.strR(), u"\\My Documents"_s);
    QVERIFY(reader.atEnd());

    Writer forms;
    // One of each form in a single body, with no separators. Nothing in the bytes tells the forms
    // apart, so they must be read back below in exactly this order; one wrong length would throw
    // off everything after it.
    forms.s1(u"ab"_s).o1(u"ab"_s).s2(u"ab"_s).s1(std::nullopt).in("xy").out(4).ropt("q");
    QCOMPARE(forms.body(),
             words({1, 3}) + utf16z("ab") + words({1, 6, 1}) + utf16z("ab") + words({6}) + utf16z("ab") + words({0})
                 + words({1, 2}) + "xy" + words({1, 4, 0}) + words({1, 1, 1}) + "q");
    Reader back(forms.body());
    QCOMPARE(back.s1(), std::optional<QString>(u"ab"_s));
    QCOMPARE(back.o1(), std::optional<QString>(u"ab"_s));
    QCOMPARE(back.s2(), std::optional<QString>(u"ab"_s));
    // A null string is a single zero word and reads back as no value, distinct from an empty
    // string.
    QCOMPARE(back.s1(), std::nullopt);
    QCOMPARE(back.in(), std::optional<QByteArray>("xy"));
    QCOMPARE(back.out(), std::optional<quint32>(4));
    QCOMPARE(back.ropt(), std::optional<QByteArray>("q"));
    QVERIFY(back.atEnd());

    // The reader has to allow for one more character than the count, and 0xFFFFFFFF plus 1 is 0 in
    // 32 bits. The sum must not wrap into a string that seems to fit; the failure shows in ok().
    const QByteArray noRoomForTheNul = words({0xFFFFFFFF});
    Reader cut(noRoomForTheNul);
    cut.strR();
    QVERIFY(!cut.ok());
}

// Most pairs differ by 0x11, but the version call goes from 0x3B to 0x43, a step of 8, so one
// number cannot be computed from the other by a fixed offset.
void tst_RapiCodec::commandNumbers_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<quint32>("rapi1");
    QTest::addColumn<quint32>("rapi2");
    QTest::newRow("version") << Op::GetVersionEx << 0x3Bu << 0x43u;
    // 0 is a real command in the older dialect, so it cannot serve as the mark for "no command".
    QTest::newRow("find first") << Op::FindFirstFile << 0x00u << 0x11u;
    QTest::newRow("find next") << Op::FindNextFile << 0x01u << 0x12u;
    QTest::newRow("find close") << Op::FindClose << 0x02u << 0x13u;
    QTest::newRow("create") << Op::CreateFile << 0x05u << 0x16u;
    QTest::newRow("read") << Op::ReadFile << 0x06u << 0x17u;
    QTest::newRow("write") << Op::WriteFile << 0x07u << 0x18u;
    QTest::newRow("size") << Op::GetFileSize << 0x1Du << 0x2Eu;
    QTest::newRow("close") << Op::CloseHandle << 0x08u << 0x19u;
    QTest::newRow("delete") << Op::DeleteFile << 0x1Cu << 0x2Du;
    QTest::newRow("move") << Op::MoveFile << 0x1Au << 0x2Bu;
    QTest::newRow("folder") << Op::CreateDirectory << 0x17u << 0x28u;
}

void tst_RapiCodec::commandNumbers()
{
    QFETCH(Op, op);
    QFETCH(quint32, rapi1);
    QFETCH(quint32, rapi2);
    QCOMPARE(commandNumber(Dialect::Rapi1, op), rapi1);
    QCOMPARE(commandNumber(Dialect::Rapi2, op), rapi2);
    // The reverse lookup, which a decoder needs, is checked with the same numbers, so the two
    // directions cannot drift apart.
    QCOMPARE(operationOf(Dialect::Rapi1, rapi1), std::optional<Op>(op));
    QCOMPARE(operationOf(Dialect::Rapi2, rapi2), std::optional<Op>(op));
}

// The room on a handheld's storage: asked in the newer dialect only, three 64-bit
// values each as its low word and then its high word.
void tst_RapiCodec::diskFreeSpaceOfTheNewerDialectOnly()
{
    QCOMPARE(commandNumber(Dialect::Rapi1, Op::GetDiskFreeSpaceEx), kNoCommand);
    // Looking up the mark itself must find nothing; otherwise it would lead back to the operation
    // that has no number in this dialect.
    QCOMPARE(operationOf(Dialect::Rapi1, kNoCommand), std::nullopt);
    QCOMPARE(operationOf(Dialect::Rapi2, 0x5C), std::optional<Op>(Op::GetDiskFreeSpaceEx));
    Reply reply;
    reply.result = 1;
    reply.freeToCaller = 5000000000ULL;
    reply.totalBytes = 8000000000ULL;
    reply.totalFree = 5000000123ULL;
    const QByteArray body = encodeReply(Dialect::Rapi2, Op::GetDiskFreeSpaceEx, reply);
    // 5000000000 is 0x12A05F200, sent as 0x2A05F200 and then 1. Each of the three values exceeds
    // 32 bits, so a lost high word would show, and the two free amounts differ by 123, so swapping
    // them would too.
    QCOMPARE(body, words({0, 1, 0x2A05F200, 1, 0xDCD65000, 1, 0x2A05F27B, 1}));
    const DecodedReply decoded = decodeReply(Dialect::Rapi2, pathRequest(Op::GetDiskFreeSpaceEx, u"\\a"_s), body);
    QCOMPARE(decoded.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(decoded.reply.freeToCaller, reply.freeToCaller);
    QCOMPARE(decoded.reply.totalBytes, reply.totalBytes);
    QCOMPARE(decoded.reply.totalFree, reply.totalFree);
}

// Supplies a main() without a GUI, so the tests run where there is no display. The .moc file has
// to be included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_RapiCodec)
#include "tst_RapiCodec.moc"
