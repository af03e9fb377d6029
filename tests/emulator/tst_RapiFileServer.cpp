// The emulated handheld's file server, request by request on a folder: it answers as
// a handheld does, including the calls the program never makes but a desktop tool
// asks first.
#include "rapi/LastError.h"
#include "rapi/RapiCodec.h"
#include "rapi/RapiWire.h"
#include "RapiFileServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace rapi;
using emulator::OsVersion;
using emulator::RapiFileServer;

// Sends encoded calls to the emulated file server and checks the decoded replies, the last errors
// and what is left on disk. Nearly all tests go through call(), which hands the bytes straight to
// answer() on a server built with descriptor -1, so no connection is involved. The test of an
// unknown call instead runs serve() on a thread at one end of a socket pair. Handles from one
// reply are used in later requests, so such a sequence must stay on one server object. The
// metatype lets test rows carry the dialect.
Q_DECLARE_METATYPE(rapi::Dialect)

namespace {

constexpr quint32 kReadWrite = 0xC0000000u; // GENERIC_READ | GENERIC_WRITE
// The creation dispositions as Windows numbers them for CreateFile. They run from 1 to 5, which is
// why the rows below use 6 as one that does not exist.
constexpr quint32 kCreateNew = 1;
constexpr quint32 kCreateAlways = 2;
constexpr quint32 kOpenExisting = 3;
constexpr quint32 kOpenAlways = 4;
constexpr quint32 kTruncateExisting = 5;

// One call through the server as the desktop makes it; nothing when the server drops
// the connection or the reply does not fit the call.
std::optional<Reply> call(RapiFileServer &server, Dialect dialect, const Request &request,
                          DecodedReply::Outcome *outcome = nullptr)
{
    const QByteArray body = server.answer(encodeRequest(dialect, request));
    if (body.isEmpty())
        return std::nullopt;
    // The reply is decoded against the request that caused it, since its layout depends on the
    // call and the dialect.
    const DecodedReply decoded = decodeReply(dialect, request, body);
    // Stored before the check, so that a refused call can still tell its outcome. It keeps its old
    // value when the server gave no body at all.
    if (outcome)
        *outcome = decoded.outcome;
    if (decoded.outcome != DecodedReply::Outcome::Ok)
        return std::nullopt;
    return decoded.reply;
}

Request pathRequest(Op op, const QString &path)
{
    Request request;
    request.op = op;
    request.path = path;
    return request;
}

// Every open asks for read and write access, so the disposition alone decides the result and the
// handle can be written through afterwards.
Request openRequest(const QString &path, quint32 creation)
{
    Request request = pathRequest(Op::CreateFile, path);
    request.access = kReadWrite;
    request.creation = creation;
    request.flagsAndAttributes = 0x80;
    return request;
}

Request handleRequest(Op op, quint32 handle)
{
    Request request;
    request.op = op;
    request.handle = handle;
    return request;
}

// A failed check here returns from this helper only: the test is marked as failed, but its caller
// runs on.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the text "<absent>", so that rows can tell it from an empty
// file.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Converts to a Windows file time, which counts units of 100 ns from 1601. The added constant is
// the milliseconds from 1601 to 1970, and each millisecond is 10000 units: the start of 1970
// becomes 116444736000000000.
quint64 fileTimeOf(const QDateTime &time)
{
    return quint64(time.toMSecsSinceEpoch() + 11644473600000ll) * 10000ull;
}

// The tree the listing, attribute and removal tests share in shape: DUVIRA holds golf.db and the
// folder DB, DB holds the file x, and Empty holds nothing. Each use builds its own copy.
struct Folder {
    Folder()
    {
        QDir(dir.path()).mkpath(u"DUVIRA/DB"_s);
        QDir(dir.path()).mkpath(u"Empty"_s);
        // 70000 bytes do not fit in 16 bits, so a size cut to a short field would show in the
        // listings.
        putFile(dir.filePath(u"DUVIRA/golf.db"_s), QByteArray(70000, 'g'));
        putFile(dir.filePath(u"DUVIRA/DB/x"_s), "x");
        QFile db(dir.filePath(u"DUVIRA/golf.db"_s));
        // ReadWrite keeps the content, where WriteOnly would empty the file. The time is set after
        // the content is written, because writing would move it again.
        db.open(QIODevice::ReadWrite);
        db.setFileTime(written, QFileDevice::FileModificationTime);
    }
    QString path(const QString &relative) const { return dir.filePath(relative); }

    QTemporaryDir dir;
    // A fixed time in whole seconds, so the comparison depends neither on when the test runs nor
    // on how finely the file system keeps times.
    const QDateTime written = QDateTime(QDate(2024, 5, 17), QTime(9, 30, 15), Qt::UTC);
};

} // namespace

// Each test function builds its own folder and server, so no file or handle carries over from one
// row to the next.
class tst_RapiFileServer : public QObject {
    Q_OBJECT

private slots:
    void everyCreationDisposition_data();
    void everyCreationDisposition();
    void listingsCarrySizeAndTimes_data();
    void listingsCarrySizeAndTimes();
    void wholeFolderListing_data();
    void wholeFolderListing();
    void fileAttributes_data();
    void fileAttributes();
    void removingAFolder_data();
    void removingAFolder();
    void specialFolders_data();
    void specialFolders();
    void unknownCallIsAFailedCallAndTheSessionGoesOn_data();
    void unknownCallIsAFailedCallAndTheSessionGoesOn();
    void versionIsTheHandhelds_data();
    void versionIsTheHandhelds();
};

// Crosses each disposition with a file that is there or absent. The last error is not a sign of
// failure by itself: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report
// 183.
void tst_RapiFileServer::everyCreationDisposition_data()
{
    QTest::addColumn<quint32>("creation");
    QTest::addColumn<bool>("there");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<quint32>("lastError");
    // The file after "NEW" is written at its start through the handle.
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("CREATE_NEW, absent") << kCreateNew << false << true << 0u << QByteArray("NEW");
    QTest::newRow("CREATE_NEW, there") << kCreateNew << true << false << 80u << QByteArray("old content");
    QTest::newRow("CREATE_ALWAYS, absent") << kCreateAlways << false << true << 0u << QByteArray("NEW");
    QTest::newRow("CREATE_ALWAYS, there: emptied") << kCreateAlways << true << true << 183u << QByteArray("NEW");
    QTest::newRow("OPEN_EXISTING, absent") << kOpenExisting << false << false << 2u << QByteArray("<absent>");
    // Opened without emptying, "old content" has its first three bytes overwritten and becomes
    // "NEW content"; the dispositions that empty the file leave just "NEW".
    QTest::newRow("OPEN_EXISTING, there") << kOpenExisting << true << true << 0u << QByteArray("NEW content");
    QTest::newRow("OPEN_ALWAYS, absent") << kOpenAlways << false << true << 0u << QByteArray("NEW");
    QTest::newRow("OPEN_ALWAYS, there: kept") << kOpenAlways << true << true << 183u << QByteArray("NEW content");
    QTest::newRow("TRUNCATE_EXISTING, absent") << kTruncateExisting << false << false << 2u << QByteArray("<absent>");
    QTest::newRow("TRUNCATE_EXISTING, there") << kTruncateExisting << true << true << 0u << QByteArray("NEW");
    QTest::newRow("no such disposition") << 6u << true << false << 87u << QByteArray("old content");
}

void tst_RapiFileServer::everyCreationDisposition()
{
    QFETCH(quint32, creation);
    QFETCH(bool, there);
    QFETCH(bool, opens);
    QFETCH(quint32, lastError);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    if (there)
        putFile(dir.filePath(u"golf.db"_s), "old content");
    RapiFileServer server(-1, Dialect::Rapi2, dir.path());

    const auto opened = call(server, Dialect::Rapi2, openRequest(u"\\golf.db"_s, creation));
    QVERIFY(opened);
    // Success is judged from the result, not from the last error, because two of the rows open the
    // file with a last error of 183.
    QCOMPARE(succeeded(Op::CreateFile, *opened), opens);
    QCOMPARE(opened->lastError, lastError);
    if (opens) {
        // On success the result of the open is the handle that the write and the close need.
        Request write = handleRequest(Op::WriteFile, opened->result);
        write.data = "NEW";
        const auto written = call(server, Dialect::Rapi2, write);
        QVERIFY(written && written->result == 1 && written->written == 3);
        // Closed before the file is read back, so the comparison does not depend on whether the
        // server holds written bytes until then.
        QVERIFY(call(server, Dialect::Rapi2, handleRequest(Op::CloseHandle, opened->result)));
    }
    // Checked after a refused open as well: it must leave an existing file unchanged and must not
    // create a missing one.
    QCOMPARE(fileContent(dir.filePath(u"golf.db"_s)), after);
}

void tst_RapiFileServer::listingsCarrySizeAndTimes_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("older") << Dialect::Rapi1;
    QTest::newRow("newer") << Dialect::Rapi2;
}

// A file's entry carries its size and times and the archive bit; a folder's its bit.
void tst_RapiFileServer::listingsCarrySizeAndTimes()
{
    QFETCH(Dialect, dialect);
    Folder folder;
    RapiFileServer server(-1, dialect, folder.dir.path());
    QMap<QString, FindRecord> entries;
    // The reply brings the first entry together with the search handle, so that entry is stored
    // before the loop asks for the next.
    const auto first = call(server, dialect, pathRequest(Op::FindFirstFile, u"\\DUVIRA\\*"_s));
    QVERIFY(first && first->findData);
    entries.insert(first->findData->nameText(), *first->findData);
    // The listing ends with a reply that carries no entry. A dropped or refused call ends the loop
    // too, and the comparison of names then shows what is missing.
    while (const auto next = call(server, dialect, handleRequest(Op::FindNextFile, first->result))) {
        if (!next->findData)
            break;
        entries.insert(next->findData->nameText(), *next->findData);
    }
    QVERIFY(call(server, dialect, handleRequest(Op::FindClose, first->result)));
    // The map sorts its keys, so the server may list in any order. The exact match also rules out
    // entries for "." and "..".
    QCOMPARE(entries.keys(), (QStringList{u"DB"_s, u"golf.db"_s}));
    const FindRecord &db = entries[u"golf.db"_s];
    QCOMPARE(db.attributes, 0x20u);
    QCOMPARE(db.sizeLow, 70000u);
    QCOMPARE(db.sizeHigh, 0u);
    QCOMPARE(db.lastWriteTime, fileTimeOf(folder.written));
    // The fixture sets only the modification time, so all that can be asked of the other two is
    // that they are filled in.
    QVERIFY(db.creationTime != 0 && db.lastAccessTime != 0);
    QCOMPARE(entries[u"DB"_s].attributes, 0x10u);
}

void tst_RapiFileServer::wholeFolderListing_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<quint32>("lastError");
    QTest::addColumn<QStringList>("names");
    const quint32 all = 0xFF;
    // Three rows for each dialect, and one more for the newer below: seven in all.
    for (const Dialect dialect : {Dialect::Rapi1, Dialect::Rapi2}) {
        const char *d = dialect == Dialect::Rapi1 ? "older" : "newer";
        // The pattern *.* must match DB as well, although that name has no dot, as is the custom
        // on Windows.
        QTest::addRow("%s, a folder", d) << dialect << u"\\DUVIRA\\*.*"_s << all << true << 0u
                                         << QStringList{u"DB"_s, u"golf.db"_s};
        QTest::addRow("%s, folders only", d)
            << dialect << u"\\DUVIRA\\*"_s << (all | ListingField::FoldersOnly) << true << 0u << QStringList{u"DB"_s};
        // An empty folder is an answered call with no entries, unlike a missing folder, which is a
        // failed call.
        QTest::addRow("%s, nothing matches", d) << dialect << u"\\Empty\\*"_s << all << true << 0u << QStringList();
    }
    // Only the newer dialect tells why it failed.
    QTest::newRow("newer, no such folder")
        << Dialect::Rapi2 << u"\\Nowhere\\*"_s << all << false << 3u << QStringList();
}

void tst_RapiFileServer::wholeFolderListing()
{
    QFETCH(Dialect, dialect);
    QFETCH(QString, pattern);
    QFETCH(quint32, flags);
    QFETCH(bool, answered);
    QFETCH(quint32, lastError);
    QFETCH(QStringList, names);
    Folder folder;
    RapiFileServer server(-1, dialect, folder.dir.path());
    Request request = pathRequest(Op::FindAllFiles, pattern);
    request.listingFlags = flags;
    const auto reply = call(server, dialect, request);
    QVERIFY(reply);
    // The result tells whether the call was answered, not how many entries came: for the empty
    // folder it is nonzero while the list is empty.
    QCOMPARE(reply->result != 0, answered);
    QCOMPARE(reply->lastError, lastError);
    QStringList listed;
    for (const FindRecord &entry : reply->entries) {
        listed.append(entry.nameText());
        if (entry.nameText() == u"golf.db") {
            QCOMPARE(entry.sizeLow, 70000u);
            QCOMPARE(entry.lastWriteTime, fileTimeOf(folder.written));
            QCOMPARE(entry.attributes, 0x20u);
        }
    }
    // The order of the entries is the server's own, so the names are sorted before they are
    // compared.
    listed.sort();
    QCOMPARE(listed, names);
}

void tst_RapiFileServer::fileAttributes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<quint32>("lastError");
    QTest::newRow("the root") << u"\\"_s << 0x10u << 0u;
    QTest::newRow("a folder") << u"\\DUVIRA"_s << 0x10u << 0u;
    // The doubled separator in \DUVIRA\\golf.db is deliberate: the server must take it as a single
    // one.
    QTest::newRow("a file") << u"\\DUVIRA\\\\golf.db"_s << 0x20u << 0u;
    // Two kinds of absence are told apart: 2 when the containing folder exists but the name does
    // not, 3 when a folder on the way is missing.
    QTest::newRow("nothing") << u"\\DUVIRA\\none"_s << kInvalidAttributes << 2u;
    QTest::newRow("below nothing") << u"\\none\\none"_s << kInvalidAttributes << 3u;
}

void tst_RapiFileServer::fileAttributes()
{
    QFETCH(QString, path);
    QFETCH(quint32, attributes);
    QFETCH(quint32, lastError);
    Folder folder;
    for (const Dialect dialect : {Dialect::Rapi1, Dialect::Rapi2}) {
        RapiFileServer server(-1, dialect, folder.dir.path());
        const auto reply = call(server, dialect, pathRequest(Op::GetFileAttributes, path));
        QVERIFY(reply);
        // The attributes are the call's result itself, so failure is the special value
        // kInvalidAttributes and not zero.
        QCOMPARE(reply->result, attributes);
        QCOMPARE(reply->lastError, lastError);
    }
}

// Only the empty folder can go. Each of the other rows is refused with its own last error, and the
// test checks that what was there still is.
void tst_RapiFileServer::removingAFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<quint32>("lastError");
    QTest::newRow("an empty folder") << u"\\Empty"_s << true << 0u;
    QTest::newRow("a folder that holds a file") << u"\\DUVIRA\\DB"_s << false << 145u;
    QTest::newRow("nothing") << u"\\Nowhere"_s << false << 2u;
    QTest::newRow("a file") << u"\\DUVIRA\\golf.db"_s << false << 267u;
    QTest::newRow("the root") << u"\\"_s << false << 5u;
}

void tst_RapiFileServer::removingAFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(quint32, lastError);
    Folder folder;
    // Turns the device path into one on this machine: \DUVIRA\DB becomes /DUVIRA/DB, then
    // DUVIRA/DB under the temporary folder. The root leaves an empty name, which stands for that
    // folder itself.
    const QString local = folder.path(QString(path).replace(u'\\', u'/').mid(1));
    for (const Dialect dialect : {Dialect::Rapi1, Dialect::Rapi2}) {
        RapiFileServer server(-1, dialect, folder.dir.path());
        const auto reply = call(server, dialect, pathRequest(Op::RemoveDirectory, path));
        QVERIFY(reply);
        QCOMPARE(reply->result != 0, removed);
        QCOMPARE(reply->lastError, lastError);
        // The target must be gone only if it was removed. \Nowhere is excepted because it was not
        // there to begin with.
        QCOMPARE(QFileInfo::exists(local), !removed && path != u"\\Nowhere");
        // Both dialects work on the same tree, so the folder is made again for the second pass,
        // which would otherwise find nothing to remove.
        if (removed)
            QVERIFY(QDir(folder.dir.path()).mkdir(local));
    }
}

void tst_RapiFileServer::specialFolders_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<quint32>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("lastError");
    QTest::newRow("My Documents, older") << Dialect::Rapi1 << kSpecialFolderMyDocuments << u"\\My Documents"_s << 0u;
    QTest::newRow("My Documents, newer") << Dialect::Rapi2 << kSpecialFolderMyDocuments << u"\\My Documents"_s << 0u;
    // A folder the handheld lacks is answered with an empty path and last error 87, not with a
    // dropped call.
    QTest::newRow("a folder it does not have") << Dialect::Rapi2 << 0x26u << QString() << 87u;
}

void tst_RapiFileServer::specialFolders()
{
    QFETCH(Dialect, dialect);
    QFETCH(quint32, folder);
    QFETCH(QString, path);
    QFETCH(quint32, lastError);
    // The served folder starts out empty, so the path must be answered without My Documents having
    // been made beforehand.
    QTemporaryDir dir;
    RapiFileServer server(-1, dialect, dir.path());
    Request request;
    request.op = Op::GetSpecialFolderPath;
    request.folder = folder;
    request.bufferSize = 260;
    const auto reply = call(server, dialect, request);
    QVERIFY(reply);
    QCOMPARE(reply->text, path);
    QCOMPARE(reply->lastError, lastError);
}

void tst_RapiFileServer::unknownCallIsAFailedCallAndTheSessionGoesOn_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("older") << Dialect::Rapi1;
    QTest::newRow("newer") << Dialect::Rapi2;
}

// A call the handheld does not know, on a real connection: it is answered as a failed
// call (the older dialect refuses it as not implemented, the newer returns zero with
// last error 50), and the next call on the same connection is answered.
void tst_RapiFileServer::unknownCallIsAFailedCallAndTheSessionGoesOn()
{
    QFETCH(Dialect, dialect);
    QTemporaryDir dir;
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Runs the server's loop on the other end of the pair, on a thread of its own because serve()
    // goes on answering while this thread asks.
    std::thread serving([&] { RapiFileServer(pair[1], dialect, dir.path()).serve(); });
    // Sends one framed body and reads one framed reply. MSG_WAITALL makes each read wait for its
    // full size, so a reply that arrives in pieces is still taken whole. Any failure gives an
    // empty array.
    auto exchange = [&](const QByteArray &body) -> QByteArray {
        const QByteArray framed = frame(body);
        if (::send(pair[0], framed.constData(), size_t(framed.size()), MSG_NOSIGNAL) != framed.size())
            return {};
        char header[4];
        if (::recv(pair[0], header, 4, MSG_WAITALL) != 4)
            return {};
        QByteArray reply(qsizetype(frameLength(header)), '\0');
        if (!reply.isEmpty() && ::recv(pair[0], reply.data(), size_t(reply.size()), MSG_WAITALL) != reply.size())
            return {};
        return reply;
    };
    Writer unknown;
    unknown.u32(0x7777).u32(1).u32(2);
    const QByteArray refused = exchange(unknown.body());
    // There is no request type for an unknown call, so its reply is decoded as if CloseHandle had
    // been asked, which is enough to read the result and last error.
    const DecodedReply asCall = decodeReply(dialect, handleRequest(Op::CloseHandle, 1), refused);
    if (dialect == Dialect::Rapi1) {
        QCOMPARE(asCall.outcome, DecodedReply::Outcome::Refused);
        QCOMPARE(asCall.hresult, kNotImplemented);
    } else {
        QCOMPARE(asCall.outcome, DecodedReply::Outcome::Ok);
        QCOMPARE(asCall.reply.result, 0u);
        QCOMPARE(asCall.reply.lastError, LastError::NotSupported);
    }
    // The second call on the same connection shows that the unknown one was consumed whole and did
    // not end the session.
    Request version;
    version.op = Op::GetVersionEx;
    const DecodedReply after = decodeReply(dialect, version, exchange(encodeRequest(dialect, version)));
    QCOMPARE(after.outcome, DecodedReply::Outcome::Ok);
    QCOMPARE(after.reply.result, 1u);
    ::close(pair[0]);
    // The test's end is closed first: that ends the server's loop, and without it the join would
    // wait for a thread still reading.
    serving.join();
}

// The dialect and the version are given separately: the row with CE 6.0 in the older dialect makes
// sure the server reports the version it was given and does not derive one from the dialect.
void tst_RapiFileServer::versionIsTheHandhelds_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<OsVersion>("version");
    QTest::newRow("older CE 4.20") << Dialect::Rapi1 << OsVersion{4, 20, 1088};
    QTest::newRow("CE 6.0 in the older dialect") << Dialect::Rapi1 << OsVersion{6, 0, 2000};
    QTest::newRow("Windows Mobile 6") << Dialect::Rapi2 << OsVersion{5, 2, 1700};
}

void tst_RapiFileServer::versionIsTheHandhelds()
{
    QFETCH(Dialect, dialect);
    QFETCH(OsVersion, version);
    QTemporaryDir dir;
    // This constructor also takes the version to report; the other tests leave it out.
    RapiFileServer server(-1, dialect, version, dir.path());
    Request request;
    request.op = Op::GetVersionEx;
    const auto reply = call(server, dialect, request);
    QVERIFY(reply && reply->version);
    QCOMPARE(reply->version->major, version.major);
    QCOMPARE(reply->version->minor, version.minor);
    QCOMPARE(reply->version->build, version.build);
    QCOMPARE(reply->version->platform, kPlatformWindowsCe);
}

QTEST_GUILESS_MAIN(tst_RapiFileServer)
#include "tst_RapiFileServer.moc"
