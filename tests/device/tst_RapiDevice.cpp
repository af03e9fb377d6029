#include "base/Failure.h"
#include "device/rapi/RapiDevice.h"
#include "rapi/RapiRecords.h"
#include "RapiTestDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace Qt::Literals::StringLiterals;
using namespace device;
using namespace rapi;
using rapitest::Respond;
using rapitest::ScriptedSource;

Q_DECLARE_METATYPE(rapi::Dialect)

namespace {

// A device's replies in one dialect.
QByteArray reply(Dialect dialect, std::initializer_list<quint32> values)
{
    Writer writer;
    // The older dialect puts a status word, zero for a call that was carried out, before the
    // values. So {0, 1} becomes the three words 0, 0, 1 here and just 0, 1 in the newer dialect.
    if (dialect == Dialect::Rapi1)
        writer.u32(0);
    for (quint32 value : values)
        writer.u32(value);
    return writer.body();
}

QByteArray versionReply(Dialect dialect)
{
    VersionRecord record;
    record.major = 5;
    record.minor = 2;
    Reply version;
    version.result = 1;
    version.version = record;
    return encodeReply(dialect, Op::GetVersionEx, version);
}

// A device together with its scripted source and a count of the turns given while it waits. The
// turn captures this, so a Rig has to stay where it was built; the atomic member already rules out
// copying and moving it.
struct Rig {
    Rig(Dialect announced, std::function<Respond(int)> respond)
    {
        auto owned = std::make_unique<ScriptedSource>(announced, std::move(respond));
        // Taken before the move below: the device then owns the source, and this pointer is good
        // only as long as the device lives.
        source = owned.get();
        device = std::make_unique<RapiDevice>(std::move(owned), base::Turn([this] { ++turns; }));
        // A minute, so that a test ends by timeout only where it sets a shorter limit itself.
        device->setReplyTimeout(std::chrono::milliseconds(60000));
    }
    bool connect()
    {
        CeRapiInitRecord init;
        // A good result here only means that connecting has begun. Whether a session came about is
        // known after the wait, which is why hrRapiInit is tested last, behind the && that needs a
        // signalled handle first.
        if (device->CeRapiInitEx(init) < 0)
            return false;
        return device->WaitForSingleObject(init.heRapiInit, 30000) == CeWait::Signalled && init.hrRapiInit >= 0;
    }
    ScriptedSource *source = nullptr;
    std::unique_ptr<RapiDevice> device;
    std::atomic<int> turns = 0;
};

// The folder must exist, since opening a QFile creates none. A failed check returns from this
// helper only: the test is marked as failed, but its body runs on.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every call of the seam once, each judged failed with the code it left.
QList<std::pair<QString, bool>> everyCallFails(RapiDevice &ce, quint32 code)
{
    QList<std::pair<QString, bool>> outcomes;
    // The call under test is an argument, so it has finished before this body asks for the last
    // error, and no other call can come between the two.
    auto judge = [&](const char *name, bool failed) {
        outcomes.append({QString::fromLatin1(name), failed && ce.CeGetLastError() == code});
    };
    CeOsVersionInfo info;
    CeFindData data;
    char buffer[16];
    quint32 count = 0;
    judge("version", ce.CeGetVersionEx(info) == 0);
    judge("find first", ce.CeFindFirstFile(u"\\*"_s, data) == kInvalidHandle);
    // Handle 1 was never handed out. The callers expect these calls to fail for want of a
    // connection, before it matters whether the handle is valid.
    judge("find next", ce.CeFindNextFile(1, data) == 0);
    judge("find close", ce.CeFindClose(1) == 0);
    judge("create", ce.CeCreateFile(u"\\a"_s, CeAccess::GenericRead, CeCreation::OpenExisting, 0x80) == kInvalidHandle);
    // The count is read after the call, as && fixes the order; a failed transfer must report no
    // bytes.
    judge("read", ce.CeReadFile(1, buffer, sizeof buffer, count) == 0 && count == 0);
    judge("write", ce.CeWriteFile(1, "ab", 2, count) == 0 && count == 0);
    quint32 high = 0;
    // Zero is a valid size, so failure is told by all 32 bits set instead.
    judge("size", ce.CeGetFileSize(1, high) == 0xFFFFFFFFu);
    judge("flush", ce.CeFlushFileBuffers(1) == 0);
    judge("close", ce.CeCloseHandle(1) == 0);
    judge("delete", ce.CeDeleteFile(u"\\a"_s) == 0);
    judge("move", ce.CeMoveFile(u"\\a"_s, u"\\b"_s) == 0);
    judge("folder", ce.CeCreateDirectory(u"\\d"_s) == 0);
    judge("flush folder", ce.CeFlushFolder(u"\\"_s) == 0);
    return outcomes;
}

} // namespace

class tst_RapiDevice : public QObject {
    Q_OBJECT

private slots:
    void filesOverTheLink_data();
    void filesOverTheLink();
    void dialectIsProvenOnTheFirstSession_data();
    void dialectIsProvenOnTheFirstSession();
    void deviceThatStopsAnswering_data();
    void deviceThatStopsAnswering();
    void noSessionMeansNoConnection();
    void refusedCallKeepsTheSession();
    void writesGoInBlocksOfTheCopy();
    void roomOnTheHandheld_data();
    void roomOnTheHandheld();
    void pathWithNulIsNeverSent();
    void waitsGiveTurnsOnTheWindowThreadOnly();
    void closingProgramDuringAWaitEndsTheSession();
};

void tst_RapiDevice::filesOverTheLink_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("older dialect") << Dialect::Rapi1;
    QTest::newRow("newer dialect") << Dialect::Rapi2;
}

// Takes one file through its whole life in a single session: listed folder, create, write, size,
// read back, rename, delete, and then the refusals. The steps build on each other, so their order
// matters.
void tst_RapiDevice::filesOverTheLink()
{
    QFETCH(Dialect, dialect);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"DUVIRA/DB"_s));
    putFile(dir.filePath(u"DUVIRA/serial.inf"_s), "CR-7\r\n");
    Rig rig(dialect, rapitest::fileServer(dialect, dir.path()));
    RapiDevice &ce = *rig.device;
    QVERIFY(rig.connect());
    QCOMPARE(ce.dialect(), std::optional<Dialect>(dialect));

    CeOsVersionInfo info;
    QCOMPARE(ce.CeGetVersionEx(info), 1);
    QCOMPARE(info.dwMajorVersion, 5u);
    QCOMPARE(info.dwPlatformId, 3u);

    CeFindData data;
    const CeHandle listing = ce.CeFindFirstFile(u"\\DUVIRA\\*"_s, data);
    QVERIFY(listing != kInvalidHandle);
    QStringList names{QString::fromUtf16(data.cFileName)};
    while (ce.CeFindNextFile(listing, data))
        names.append(QString::fromUtf16(data.cFileName));
    // CeFindNextFile returns 0 at the end of a listing and on a failure alike. Code 18, the Win32
    // "no more files", shows that the loop above saw the whole folder.
    QCOMPARE(ce.CeGetLastError(), 18u);
    QCOMPARE(ce.CeFindClose(listing), 1);
    // Sorted because the order in which a folder is listed is not part of what is checked.
    names.sort();
    QCOMPARE(names, (QStringList{u"DB"_s, u"serial.inf"_s}));

    // A 70000-byte file: reads of 64 KiB come back whole, the rest after them.
    QByteArray content(70000, Qt::Uninitialized);
    // As 7 is odd, i * 7 runs through all 256 byte values, so zero bytes and bytes above 127 make
    // the trip as well.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    // Unescaped, this path has two backslashes before golf.db; the call must take them as one
    // separator and create the file inside DB.
    const CeHandle made = ce.CeCreateFile(u"\\DUVIRA\\DB\\\\golf.db"_s, CeAccess::GenericWrite, CeCreation::CreateNew,
                                          CeAttribute::Normal);
    QVERIFY(made != kInvalidHandle);
    // 34 pieces of 2048 bytes make 69632, and a last one of 368 completes the 70000.
    for (qsizetype at = 0; at < content.size(); at += 2048) {
        quint32 written = 0;
        const quint32 piece = quint32(std::min<qsizetype>(2048, content.size() - at));
        QCOMPARE(ce.CeWriteFile(made, content.constData() + at, piece, written), 1);
        QCOMPARE(written, piece);
    }
    // Starts at 7 so that the 0 expected below proves the call wrote the high half.
    quint32 high = 7;
    QCOMPARE(ce.CeGetFileSize(made, high), 70000u);
    QCOMPARE(high, 0u);
    QCOMPARE(ce.CeFlushFileBuffers(made), 1);
    QCOMPARE(ce.CeCloseHandle(made), 1);

    const CeHandle opened = ce.CeCreateFile(u"\\DUVIRA\\DB\\\\golf.db"_s, CeAccess::GenericRead,
                                            CeCreation::OpenExisting, CeAttribute::Normal);
    QVERIFY(opened != kInvalidHandle);
    QByteArray back;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QList<quint32> reads;
    quint32 read = 0;
    // The end of the file is a call that succeeds with a count of 0, so the loop stops on the
    // count and not on the result. The buffer of 1 MiB could hold the whole file, yet the counts
    // are 65536, 4464 and 0.
    do {
        QCOMPARE(ce.CeReadFile(opened, block.data(), quint32(block.size()), read), 1);
        back.append(block.constData(), read);
        reads.append(read);
    } while (read > 0);
    QCOMPARE(reads, (QList<quint32>{65536, 70000 - 65536, 0}));
    QCOMPARE(back, content);
    QCOMPARE(ce.CeCloseHandle(opened), 1);

    QCOMPARE(ce.CeMoveFile(u"\\DUVIRA\\DB\\\\golf.db"_s, u"\\DUVIRA\\DB\\\\golf.old"_s), 1);
    QCOMPARE(ce.CeDeleteFile(u"\\DUVIRA\\DB\\\\golf.old"_s), 1);
    // The same delete a second time: the file is gone, so the device itself refuses and its code
    // comes back.
    QCOMPARE(ce.CeDeleteFile(u"\\DUVIRA\\DB\\\\golf.old"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::FileNotFound);
    QCOMPARE(ce.CeCreateDirectory(u"\\DUVIRA\\DB"_s), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::AlreadyExists);
    QCOMPARE(ce.CeFlushFolder(u"\\DUVIRA\\DB\\"_s), 1);
    // Fits into 32 bits, unlike the handle tried below, but was never handed out.
    QCOMPARE(ce.CeCloseHandle(0x7777), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::InvalidHandle);
    // Local handles that no device handle can be are refused without asking.
    const int before = rig.source->requests;
    // 0x100000000 is one more than 32 bits can hold; cut to that width it would turn into handle
    // 0. The unchanged request count shows that it was refused on this side.
    QCOMPARE(ce.CeCloseHandle(CeHandle(0x100000000ull)), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::InvalidHandle);
    QCOMPARE(rig.source->requests.load(), before);
}

// The session names a dialect; the first session checks it with a version request
// and, when the layout does not fit, takes a fresh session in the other one.
void tst_RapiDevice::dialectIsProvenOnTheFirstSession_data()
{
    QTest::addColumn<Dialect>("announced");
    QTest::addColumn<Dialect>("spoken");
    // How many sessions the first connect uses up. A wrong announcement costs 2, since the one
    // that carried the failed version request is given up.
    QTest::addColumn<int>("sessions");
    QTest::newRow("as announced, older") << Dialect::Rapi1 << Dialect::Rapi1 << 1;
    QTest::newRow("as announced, newer") << Dialect::Rapi2 << Dialect::Rapi2 << 1;
    // An older device refuses the newer command with its status word.
    QTest::newRow("older device announced as newer") << Dialect::Rapi2 << Dialect::Rapi1 << 2;
    // A newer device answers the older command as a call it does not know: zero with
    // last error 50, a reply of the wrong size for the version.
    QTest::newRow("newer device announced as older") << Dialect::Rapi1 << Dialect::Rapi2 << 2;
}

void tst_RapiDevice::dialectIsProvenOnTheFirstSession()
{
    QFETCH(Dialect, announced);
    QFETCH(Dialect, spoken);
    QFETCH(int, sessions);
    QTemporaryDir dir;
    putFile(dir.filePath(u"a"_s), "abc");
    Rig rig(announced, rapitest::fileServer(spoken, dir.path()));
    QVERIFY(rig.connect());
    QCOMPARE(rig.device->dialect(), std::optional<Dialect>(spoken));
    QCOMPARE(rig.source->sessions, sessions);
    // A listing has to be decoded in the proven dialect, so this checks that calls really speak
    // it, beyond the value dialect() reports.
    CeFindData data;
    const CeHandle listing = rig.device->CeFindFirstFile(u"\\*"_s, data);
    QVERIFY(listing != kInvalidHandle);
    QCOMPARE(QString::fromUtf16(data.cFileName), u"a"_s);

    // A later session keeps the proven dialect and is not probed again.
    QVERIFY(rig.connect());
    // One more session even where the announcement was wrong: 2 becomes 3. Starting again from the
    // announced dialect would take two more and give 4.
    QCOMPARE(rig.source->sessions, sessions + 1);
    QCOMPARE(rig.device->dialect(), std::optional<Dialect>(spoken));
    QVERIFY(rig.device->CeFindFirstFile(u"\\*"_s, data) != kInvalidHandle);
}

// The device hangs up, goes silent, or sends what cannot be its reply: that call
// and every later one fail with 1167 at once, until a new connection.
void tst_RapiDevice::deviceThatStopsAnswering_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("hangs up") << u"hang up"_s;
    QTest::newRow("goes silent") << u"silent"_s;
    QTest::newRow("reply of the wrong layout") << u"garbled"_s;
    QTest::newRow("reply longer than any message") << u"huge"_s;
    QTest::newRow("reply cut short") << u"cut"_s;
}

void tst_RapiDevice::deviceThatStopsAnswering()
{
    QFETCH(QString, how);
    const Dialect dialect = Dialect::Rapi2;
    // The responder looks at this flag on every request, which lets a session that connected well
    // turn bad later. It is atomic so that the responder may run on a thread other than the
    // test's.
    std::atomic<bool> broken = false;
    Rig rig(dialect, [&](int) -> Respond {
        return [&](const QByteArray &body) -> std::optional<QByteArray> {
            // While the link is whole, a request whose first word is 0x43 gets the version and any
            // other the words 0 and 1, which make CeDeleteFile return 1. The length 4 is given
            // because the pattern contains NULs and would otherwise end after its first byte.
            if (!broken)
                return body.startsWith(QByteArray("\x43\0\0\0", 4)) ? versionReply(dialect) : reply(dialect, {0, 1});
            // An empty array makes the source hang up, nullopt makes it stay silent, and kRawBytes
            // in front sends the bytes as they are, without a frame around them.
            if (how == u"hang up")
                return QByteArray();
            if (how == u"silent")
                return std::nullopt;
            // Four words, where the reply to a delete has two.
            if (how == u"garbled")
                return reply(dialect, {0, 1, 2, 3});
            // A length word and fewer bytes than it promises, then nothing.
            QByteArray frame(4, '\0');
            // 0x7FFFFFF0 has to be refused on the length word alone. A length of 100 is
            // believable, but only the 2 bytes "xy" follow, so the wait for the other 98 ends by
            // timeout.
            putU32(frame.data(), how == u"huge" ? 0x7FFFFFF0u : 100u);
            return rapitest::kRawBytes + frame + "xy";
        };
    });
    // Just these two ways of failing end by timeout. The others keep the limit of a minute and
    // must be noticed from what the device did.
    if (how == u"silent" || how == u"cut")
        rig.device->setReplyTimeout(std::chrono::milliseconds(200));
    QVERIFY(rig.connect());
    QCOMPARE(rig.device->CeDeleteFile(u"\\a"_s), 1);
    broken = true;
    QCOMPARE(rig.device->CeDeleteFile(u"\\a"_s), 0);
    QCOMPARE(rig.device->CeGetLastError(), CeError::DeviceNotConnected);
    // Counted after the call that lost the link: the 14 calls that follow must fail without
    // sending a single request.
    const int asked = rig.source->requests;
    for (const auto &[call, failedWith1167] : everyCallFails(*rig.device, CeError::DeviceNotConnected))
        QVERIFY2(failedWith1167, qPrintable(call));
    QCOMPARE(rig.source->requests.load(), asked);

    // Connect again: a new session answers.
    broken = false;
    QVERIFY(rig.connect());
    QCOMPARE(rig.device->CeDeleteFile(u"\\a"_s), 1);
}

void tst_RapiDevice::noSessionMeansNoConnection()
{
    Rig rig(Dialect::Rapi2, rapitest::fileServer(Dialect::Rapi2, QDir::tempPath()));
    // Before any connection every call fails as for a device that is not there.
    for (const auto &[call, failedWith1167] : everyCallFails(*rig.device, CeError::DeviceNotConnected))
        QVERIFY2(failedWith1167, qPrintable(call));
    // From here on the source gives no session. The calls above failed earlier than that, because
    // no connection had been started.
    rig.source->refuse = true;
    CeRapiInitRecord init;
    // Starting succeeds even though no session can come; the wait then reports the timeout and
    // hrRapiInit the failure.
    QVERIFY(rig.device->CeRapiInitEx(init) >= 0);
    QCOMPARE(rig.device->WaitForSingleObject(init.heRapiInit, 30000), CeWait::TimedOut);
    QVERIFY(init.hrRapiInit < 0);
    QCOMPARE(rig.device->CeGetLastError(), CeError::DeviceNotConnected);
    // A handle that CeRapiInitEx did not give out is an error of the caller, told apart from a
    // connection that did not come in time.
    QCOMPARE(rig.device->WaitForSingleObject(init.heRapiInit + 1, 30000), CeWait::Failed);
}

// An older device refuses a call with its status word and HRESULT: the call fails,
// the session goes on.
void tst_RapiDevice::refusedCallKeepsTheSession()
{
    const Dialect dialect = Dialect::Rapi1;
    Rig rig(dialect, [&](int) -> Respond {
        return [&](const QByteArray &body) -> std::optional<QByteArray> {
            // The first word of a request names the call, and its number depends on the dialect:
            // the version request is 0x3B here but 0x43 in the newer one. 0x1C is the delete.
            if (body.startsWith(QByteArray("\x3B\0\0\0", 4)))
                return versionReply(dialect);
            if (body.startsWith(QByteArray("\x1C\0\0\0", 4)))
                return encodeRefusal(0x80070005u);
            return encodeRefusal(kNotImplemented);
        };
    });
    QVERIFY(rig.connect());
    QCOMPARE(rig.device->CeDeleteFile(u"\\a"_s), 0);
    // 0x80070005 is an HRESULT that wraps a Win32 code in its low 16 bits, here 5, access denied.
    // The refusal with kNotImplemented is expected as the general GenFailure instead.
    QCOMPARE(rig.device->CeGetLastError(), CeError::AccessDenied);
    QCOMPARE(rig.device->CeCreateDirectory(u"\\a"_s), 0);
    QCOMPARE(rig.device->CeGetLastError(), CeError::GenFailure);
    CeOsVersionInfo info;
    // Succeeds only on a living session; a lost one would answer 0 with code 1167.
    QCOMPARE(rig.device->CeGetVersionEx(info), 1);
}

// A caller's large write goes out in blocks of the copy's size, and the count is
// what the device took.
void tst_RapiDevice::writesGoInBlocksOfTheCopy()
{
    QTemporaryDir dir;
    const Dialect dialect = Dialect::Rapi2;
    auto faults = std::make_shared<emulator::DeviceFaults>(
        emulator::DeviceFaults::Settings{std::nullopt, std::nullopt, {}, 140000, 0, {}});
    Rig rig(dialect, rapitest::fileServer(dialect, dir.path(), faults));
    QVERIFY(rig.connect());
    const CeHandle file = rig.device->CeCreateFile(u"\\big"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80);
    QVERIFY(file != kInvalidHandle);
    const QByteArray bytes(150000, 'x');
    quint32 written = 0;
    // The card is full after 140000 bytes: the third block is taken in part.
    QCOMPARE(rig.device->CeWriteFile(file, bytes.constData(), quint32(bytes.size()), written), 0);
    QCOMPARE(written, 140000u);
    QCOMPARE(rig.device->CeGetLastError(), CeError::DiskFull);
    QList<qsizetype> writes;
    for (const QByteArray &body : rig.source->received()) {
        if (body.startsWith(QByteArray("\x18\0\0\0", 4)))
            writes.append(body.size() - 12);
    }
    QCOMPARE(writes, (QList<qsizetype>{65536, 65536, 18928}));
    QCOMPARE(rig.device->CeCloseHandle(file), 1);
    QCOMPARE(QFileInfo(dir.filePath(u"big"_s)).size(), 140000);
}

// A NUL inside a path would reach the device as a shorter path naming another file.
void tst_RapiDevice::pathWithNulIsNeverSent()
{
    QTemporaryDir dir;
    putFile(dir.filePath(u"golf.db"_s), "keep");
    Rig rig(Dialect::Rapi2, rapitest::fileServer(Dialect::Rapi2, dir.path()));
    QVERIFY(rig.connect());
    const int asked = rig.source->requests;
    // Read up to its NUL, this is the path of the existing golf.db, so a delete that got through
    // would remove the wrong file.
    const QString cut = u"\\golf.db"_s + QChar(0) + u"x"_s;
    QCOMPARE(rig.device->CeDeleteFile(cut), 0);
    QCOMPARE(rig.device->CeGetLastError(), CeError::InvalidParameter);
    // The good path comes first here, so the second argument must be checked as well before
    // anything is sent.
    QCOMPARE(rig.device->CeMoveFile(u"\\golf.db"_s, cut), 0);
    CeFindData data;
    QCOMPARE(rig.device->CeFindFirstFile(cut, data), kInvalidHandle);
    QCOMPARE(rig.device->CeCreateFile(cut, CeAccess::GenericRead, CeCreation::OpenExisting, 0x80), kInvalidHandle);
    QCOMPARE(rig.source->requests.load(), asked);
    QVERIFY(QFile::exists(dir.filePath(u"golf.db"_s)));
}

// A slow device: the window gets turns while its thread waits for a reply, and a
// copy that runs on another thread waits without touching the window.
void tst_RapiDevice::waitsGiveTurnsOnTheWindowThreadOnly()
{
    QTemporaryDir dir;
    const Dialect dialect = Dialect::Rapi2;
    auto faults = std::make_shared<emulator::DeviceFaults>(
        emulator::DeviceFaults::Settings{std::nullopt, std::nullopt, {}, std::nullopt, 500, {}});
    Rig rig(dialect, rapitest::fileServer(dialect, dir.path(), faults));
    QVERIFY(rig.connect());
    const CeHandle file = rig.device->CeCreateFile(u"\\slow"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80);
    QVERIFY(file != kInvalidHandle);
    const QByteArray block(2048, 'x');
    quint32 written = 0;
    // 2 KiB at 500 ms per KiB: the reply comes a second later, after many polls.
    const int before = rig.turns;
    QCOMPARE(rig.device->CeWriteFile(file, block.constData(), 2048, written), 1);
    QVERIFY(rig.turns > before);

    const int beforeWorker = rig.turns;
    auto worker = std::async(std::launch::async, [&] {
        quint32 count = 0;
        return rig.device->CeWriteFile(file, block.constData(), 2048, count);
    });
    QCOMPARE(worker.get(), 1);
    QCOMPARE(rig.turns.load(), beforeWorker);
    QCOMPARE(rig.device->CeCloseHandle(file), 1);
}

// The window closes while a call waits for its reply: the turn's exception goes on,
// and the half-read session is given up rather than read out of step.
void tst_RapiDevice::closingProgramDuringAWaitEndsTheSession()
{
    QTemporaryDir dir;
    const Dialect dialect = Dialect::Rapi1;
    auto faults = std::make_shared<emulator::DeviceFaults>(
        emulator::DeviceFaults::Settings{std::nullopt, std::nullopt, {}, std::nullopt, 500, {}});
    auto owned = std::make_unique<ScriptedSource>(dialect, rapitest::fileServer(dialect, dir.path(), faults));
    bool closing = false;
    RapiDevice ce(std::move(owned), base::Turn([&] {
                      if (closing)
                          throw base::Cancelled();
                  }));
    CeRapiInitRecord init;
    QVERIFY(ce.CeRapiInitEx(init) >= 0);
    QCOMPARE(ce.WaitForSingleObject(init.heRapiInit, 30000), CeWait::Signalled);
    const CeHandle file = ce.CeCreateFile(u"\\slow"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80);
    QVERIFY(file != kInvalidHandle);
    closing = true;
    quint32 written = 0;
    QVERIFY_THROWS_EXCEPTION(base::Cancelled, ce.CeWriteFile(file, QByteArray(2048, 'x').constData(), 2048, written));
    closing = false;
    QCOMPARE(ce.CeCloseHandle(file), 0);
    QCOMPARE(ce.CeGetLastError(), CeError::DeviceNotConnected);
}

void tst_RapiDevice::roomOnTheHandheld_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("older dialect: cannot tell") << Dialect::Rapi1;
    QTest::newRow("newer dialect") << Dialect::Rapi2;
}

// The newer dialect tells the room left on the card (here a card full after 5000
// bytes, 2000 of them written); the older one has no such call and tells nothing
// without asking.
void tst_RapiDevice::roomOnTheHandheld()
{
    QFETCH(Dialect, dialect);
    QTemporaryDir dir;
    auto faults = std::make_shared<emulator::DeviceFaults>(
        emulator::DeviceFaults::Settings{std::nullopt, std::nullopt, {}, 5000, 0, {}});
    Rig rig(dialect, rapitest::fileServer(dialect, dir.path(), faults));
    QVERIFY(rig.connect());
    const CeHandle file = rig.device->CeCreateFile(u"\\part"_s, CeAccess::GenericWrite, CeCreation::CreateNew, 0x80);
    QVERIFY2(file != kInvalidHandle, qPrintable(QString::number(rig.device->CeGetLastError())));
    quint32 written = 0;
    QCOMPARE(rig.device->CeWriteFile(file, QByteArray(2000, 'x').constData(), 2000, written), 1);
    QCOMPARE(rig.device->CeCloseHandle(file), 1);
    const qsizetype sentBefore = rig.source->received().size();

    quint64 freeToCaller = 1;
    quint64 total = 1;
    quint64 totalFree = 1;
    const qint32 told = rig.device->CeGetDiskFreeSpaceEx(u"\\"_s, freeToCaller, total, totalFree);
    if (dialect == Dialect::Rapi1) {
        QCOMPARE(told, 0);
        QCOMPARE(freeToCaller, 0u);
        QCOMPARE(rig.source->received().size(), sentBefore);
    } else {
        QCOMPARE(told, 1);
        QCOMPARE(freeToCaller, 3000u);
        QCOMPARE(totalFree, 3000u);
        QVERIFY(total > 0);
    }
}

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_RapiDevice)
#include "tst_RapiDevice.moc"
