// corvane-linkd started as a real process on loopback, with ports of its own, and
// emulated handhelds of both kinds connecting to it from threads of this test.
#include "device/DeviceDiscovery.h"
#include "device/rapi/LinkDevice.h"
#include "device/WindowsCE.h"
#include "rapi/LastError.h"
#include "rapi/LinkClient.h"
#include "rapi/LinkdCables.h"
#include "rapi/LinkHandshake.h"
#include "RapiFileServer.h"
#include "support/LinkFixture.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <grp.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rapi;
using device::LinkReady;
using device::LinkSeams;
using device::openLinkDevice;
using device::unlockWhenLocked;
using namespace linktest;
using emulator::link::DeviceKind;
using emulator::link::DeviceOptions;
using emulator::link::EmulatedDevice;

namespace {

// Collects bytes until at least count have come, as a stream may deliver one message in several
// pieces. On a timeout, a closed connection or an error it returns what it has, so callers compare
// the result to notice a short read. A count of 0 returns at once.
QByteArray readSome(int fd, qsizetype count)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The bound holds for each wait, not for the whole call: every piece that arrives starts
        // it afresh.
        if (::poll(&p, 1, kHangBoundMs) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // A read takes whatever is there, up to 256 bytes, so the result can be longer than count
        // when the other end sent more.
        bytes.append(buffer, n);
    }
    return bytes;
}

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A raw TCP client that plays a hostile handheld from 127.0.0.1.
int connectRaw(quint16 port)
{
    // Close-on-exec keeps the connection out of processes that the test starts later. A copy held
    // by one of them would keep it open after the test closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
    // The kernel completes a connection before the daemon accepts it. Success here therefore does
    // not mean that the daemon will keep the connection, and the tests find that out with
    // closedByDaemon. The caller owns the descriptor returned.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    // Sends in one call and treats a partial send as a failure. MSG_NOSIGNAL turns a connection
    // that the other end has closed into an error; without it SIGPIPE would end the whole test
    // program.
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool portFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
    // The port is taken for a moment and given back by the close below. A failed bind counts as
    // taken whatever its reason, also for lack of the right to bind a low port, so the caller
    // makes sure that it runs as root before asking about 990.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

QStringList namesOf(const QList<CableHandheld> &handhelds)
{
    // Keeps the order of the list, so a comparison of names checks the order too.
    QStringList names;
    for (const CableHandheld &handheld : handhelds)
        names.append(handheld.name);
    return names;
}

CableHandheld onCable(const QString &cable, const QString &deviceName)
{
    // Builds an entry as if a daemon had listed it, without one running. The name is left empty
    // for nameDistinctly to fill in, and the socket path is only text here.
    CableHandheld handheld;
    handheld.cable = cable;
    handheld.socketPath = QStringLiteral("/run/corvane-ride/") + cable + QStringLiteral(".sock");
    handheld.entry.stableName = QStringLiteral("usb:") + deviceName;
    return handheld;
}

// The serial file of a handheld read over its cable, as the program opens it by name.
QByteArray serialOverTheCable(const QString &name, const LinkSeams &seams)
{
    // Goes through the same steps as a caller on a real cable: open by name, initialise, wait,
    // read. A failure at any of them gives empty bytes, which a caller can tell from a file's
    // content because the serial files in these tests are not empty.
    const std::unique_ptr<device::WindowsCE> ce = openLinkDevice(name, seams);
    if (!ce)
        return {};
    device::CeRapiInitRecord init;
    // Starting the session only begins it; the event in the record is signalled when it is ready.
    // Files are opened after that.
    if (ce->CeRapiInitEx(init) < 0 || ce->WaitForSingleObject(init.heRapiInit, 30000) != device::CeWait::Signalled)
        return {};
    const device::CeHandle file
        = ce->CeCreateFile(QStringLiteral("\\DUVIRA\\serial.inf"), device::CeAccess::GenericRead,
                           device::CeCreation::OpenExisting, device::CeAttribute::Normal);
    if (file == device::kInvalidHandle)
        return {};
    char bytes[64] = {};
    quint32 read = 0;
    const bool ok = ce->CeReadFile(file, bytes, sizeof bytes, read) != 0;
    ce->CeCloseHandle(file);
    // Only the bytes that were read are returned, not the zeros that fill the rest of the buffer.
    return ok ? QByteArray(bytes, int(read)) : QByteArray();
}

bool writeSerial(const QString &folder, const QByteArray &serial)
{
    // Makes the handheld's folder as well when it does not exist yet. The file is closed when the
    // function returns, so its bytes are on disk before a session asks for them.
    QDir().mkpath(folder + QStringLiteral("/DUVIRA"));
    QFile file(folder + QStringLiteral("/DUVIRA/serial.inf"));
    return file.open(QIODevice::WriteOnly) && file.write(serial) == serial.size();
}

// The first words and the info record of a newer handheld, all at once.
QByteArray newerHello(const QString &name)
{
    using namespace rapi::link;
    DeviceInfo info;
    info.osMajor = 5;
    info.osMinor = 2;
    info.name = name;
    // The record is preceded by its own size, which tells the daemon where it ends. The words go
    // out without waiting for an answer in between, so the daemon has to cope with all of them
    // arriving in one read.
    const QByteArray record = encodeInfoRecord(info);
    return u32Bytes(ControlWord::Hello) + u32Bytes(ControlWord::Query) + u32Bytes(ControlWord::InfoFollows)
        + u32Bytes(quint32(record.size())) + record;
}

// An older handheld's first header and its info record.
QByteArray olderHello(const QString &name)
{
    using namespace rapi::link;
    LegacyInfo info;
    info.osMajor = 4;
    info.osMinor = 20;
    info.name = name;
    // There are no control words here: the first four bytes are the size of the record that
    // follows.
    const QByteArray record = encodeLegacyInfoRecord(info);
    return u32Bytes(quint32(record.size())) + record;
}

// Whether the daemon has closed the connection (what it sent before is read and
// dropped); waits for it up to `waitMs`.
bool closedByDaemon(int fd, int waitMs = kHangBoundMs)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // False means that the connection was still open after waitMs without a byte. Data that
        // arrives starts the wait afresh, and a waitMs of 0 asks about this moment only.
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char bytes[256];
        // An orderly end gives 0 and a reset gives -1; both count as closed.
        if (::recv(fd, bytes, sizeof bytes, 0) <= 0)
            return true;
    }
}

// Closes a connection without a word to the other end, as a handheld that starts
// afresh forgets its connections: no FIN, no reset. Needs CAP_NET_ADMIN.
bool forgetConnection(int fd)
{
    const int on = 1;
    // On a socket in repair mode, close drops the connection's state without sending anything.
    // When the option is refused the descriptor stays open and still belongs to the caller.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
        return false;
    ::close(fd);
    return true;
}

// How often the bytes occur in the writable memory of a process; nothing when its
// memory cannot be read. Regions past 1 GiB are reservations (a sanitizer's shadow),
// not data, and are passed over; the others are read in pieces that overlap.
std::optional<int> occurrencesInMemory(qint64 pid, const QByteArray &bytes)
{
    // The region limit and the size of a piece. Reading 4 MiB at a time keeps large regions from
    // being copied in one go.
    constexpr qulonglong kLargestRegion = 1ull << 30;
    constexpr qint64 kPiece = 4 << 20;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (!maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    int found = 0;
    bool readAny = false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line of maps starts with the address range and the permissions, as in "start-end
        // rw-p". Only regions that can be read and written are searched; the program's code and
        // constants are left out.
        if (fields.size() < 2 || !fields[1].startsWith("rw"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool okStart = false, okEnd = false;
        const qulonglong start = range.value(0).toULongLong(&okStart, 16);
        const qulonglong end = range.value(1).toULongLong(&okEnd, 16);
        if (!okStart || !okEnd || end - start > kLargestRegion)
            continue;
        for (qulonglong at = start; at < end; at += kPiece) {
            // Each piece reads on into the next by one byte less than the pattern. With a pattern
            // of 32 bytes that is 31 more, so a match that starts at the last byte of a piece lies
            // whole within the read. At the end of the region the length is cut to what is left.
            const qint64 length = qint64(std::min<qulonglong>(end - at, kPiece + bytes.size() - 1));
            // Gives up this region only; the search goes on with the next one.
            if (!memory.seek(qint64(at)))
                break;
            const QByteArray piece = memory.read(length);
            // Remembers whether any region gave bytes at all, as single regions may refuse to be
            // read.
            readAny = readAny || !piece.isEmpty();
            // A match that starts in the overlap is counted with the next piece.
            for (qsizetype i = piece.indexOf(bytes); i >= 0 && i < kPiece; i = piece.indexOf(bytes, i + 1))
                ++found;
        }
    }
    // Keeps "searched and not there", which is 0, apart from "could not look", which is no value.
    // A test that wants 0 would otherwise pass on a system that hides the memory.
    return readAny ? std::optional<int>(found) : std::nullopt;
}

// The rows of a test that runs once against each kind of handheld.
void addBothKinds()
{
    // The tests that use these rows fetch the column by this name.
    QTest::addColumn<DeviceKind>("kind");
    QTest::newRow("newer") << DeviceKind::Newer;
    QTest::newRow("older") << DeviceKind::Older;
}

} // namespace

// A test that needs a daemon starts its own, and the order with an emulated handheld is fixed by
// the ports: the handheld binds first, since the daemon is told its ports, and starts last, since
// it has to know the daemon's. The daemon is another process and the handhelds run on threads, so
// state that follows from them is polled for up to kHangBoundMs and not expected at once.
class test_linkd : public QObject {
    Q_OBJECT

private slots:
    void sessionOverTheLink_data();
    void sessionOverTheLink();
    void deviceThatGoesAway_data();
    void deviceThatGoesAway();
    void olderDeviceThatStopsAnsweringPings();
    void peerFromAnotherAddressRefused();
    void hostileHandshakeEndsOnlyThatLink_data();
    void hostileHandshakeEndsOnlyThatLink();
    void connectionWithoutHandshakeIsNotKept_data();
    void connectionWithoutHandshakeIsNotKept();
    void connectionsInHandshakeAreCapped_data();
    void connectionsInHandshakeAreCapped();
    void newHelloKeepsTheLinkThatWorks_data();
    void newHelloKeepsTheLinkThatWorks();
    void newHelloTakesOverFromALinkThatIsGone_data();
    void newHelloTakesOverFromALinkThatIsGone();
    void everyAddressIsRefusedAsListenHost();
    void helpIsUsageNotAnError();
    void noDaemonIsToldNotHung();
    void rootIsDroppedOnceThePortsAreBound();
    void capabilityIsDroppedOnceThePortsAreBound();
    void lockedHandheldAsksTheOwnerOnce_data();
    void lockedHandheldAsksTheOwnerOnce();
    void encodedPasswordIsWipedOnceNoLongerNeeded_data();
    void encodedPasswordIsWipedOnceNoLongerNeeded();
    void theWindowsDeviceOverTheCable_data();
    void theWindowsDeviceOverTheCable();
    void sessionAskedOfADeviceThatGoesAway();
    void oneWriterPerHandheld();
    void socketsOfTheCables_data();
    void socketsOfTheCables();
    void handheldsNamedDistinctly_data();
    void handheldsNamedDistinctly();
    void severalCablesSideBySide();
    void daemonTiedToItsInterface_data();
    void daemonTiedToItsInterface();
    void interfaceThatCannotBeTaken_data();
    void interfaceThatCannotBeTaken();
};

void test_linkd::sessionOverTheLink_data()
{
    // A row's kind also settles the dialect expected: Rapi2 from a newer handheld, Rapi1 from an
    // older one. The locked rows take the same path with the unlocking in front.
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("newer") << DeviceKind::Newer << QString() << Dialect::Rapi2;
    QTest::newRow("newer, locked") << DeviceKind::Newer << QStringLiteral("fore! 9") << Dialect::Rapi2;
    QTest::newRow("older") << DeviceKind::Older << QString() << Dialect::Rapi1;
    QTest::newRow("older, locked") << DeviceKind::Older << QStringLiteral("par4") << Dialect::Rapi1;
}

void test_linkd::sessionOverTheLink()
{
    QFETCH(DeviceKind, kind);
    QFETCH(QString, password);
    QFETCH(Dialect, dialect);

    DeviceThread device(loopbackDevice(kind, QStringLiteral("Fairway 7"), password));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(device), &error), qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());

    const LinkClient client = daemon.client();
    const QString name = QStringLiteral("usb:Fairway 7");
    // The handshake runs between the daemon and the handheld's thread, so the entry appears some
    // time after the start.
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, name).has_value(), kHangBoundMs);
    const auto entry = *listed(client, name);
    QCOMPARE(entry.dialect, dialect);
    QCOMPARE(entry.locked, !password.isEmpty());
    QCOMPARE(entry.osMajor, kind == DeviceKind::Newer ? 5u : 4u);

    // The order shows the state at each step: a session is denied while locked, a wrong password
    // leaves the lock on and the link up, and the right one then opens it on that same link.
    if (!password.isEmpty()) {
        quint32 lastError = 0;
        QVERIFY(!client.open(name, lastError));
        QCOMPARE(lastError, device::CeError::AccessDenied);
        QCOMPARE(client.unlock(name, password + QStringLiteral("x"), &error), UnlockOutcome::Rejected);
        QVERIFY(listed(client, name)->locked);
        QCOMPARE(client.unlock(name, password, &error), UnlockOutcome::Accepted);
        QVERIFY(!listed(client, name)->locked);
        QVERIFY2(!daemon.log().contains(password), "the password must never reach the log");
    }

    // Two sessions, one after the other, each carrying bytes both ways.
    for (const QByteArray &bytes : {QByteArrayLiteral("tee off"), QByteArray(3000, '\xA5')}) {
        // The second pass shows that closing a session leaves the link in place. Its 3000 bytes
        // need at least 12 reads of 256 in readSome, so it also covers data that comes in pieces.
        quint32 lastError = 0;
        const auto session = client.open(name, lastError, &error);
        QVERIFY2(session, qPrintable(error));
        QCOMPARE(session->dialect, dialect);
        QVERIFY(sendAll(session->fd, bytes));
        QCOMPARE(readSome(session->fd, bytes.size()), bytes);
        ::close(session->fd);
    }
}

void test_linkd::deviceThatGoesAway_data()
{
    addBothKinds();
}

void test_linkd::deviceThatGoesAway()
{
    QFETCH(DeviceKind, kind);
    // Held by pointer so that the test can end the handheld while the daemon runs on.
    auto device = std::make_unique<DeviceThread>(loopbackDevice(kind, QStringLiteral("Caddy"), QString()));
    QString error;
    QVERIFY2(device->bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(*device), &error), qPrintable(error));
    device->start(daemon.controlPort(), daemon.legacyPort());
    const LinkClient client = daemon.client();
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, QStringLiteral("usb:Caddy")).has_value(), kHangBoundMs);

    // Destroying the handheld is its going away. The daemon has to notice by itself and drop the
    // entry.
    device.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!listed(client, QStringLiteral("usb:Caddy")).has_value(), kHangBoundMs);
    quint32 lastError = 0;
    QVERIFY(!client.open(QStringLiteral("usb:Caddy"), lastError));
    // A handheld that is gone gives another error than a locked one, which answers AccessDenied,
    // so a caller can tell the two apart.
    QCOMPARE(lastError, device::CeError::DeviceNotConnected);
}

void test_linkd::olderDeviceThatStopsAnsweringPings()
{
    DeviceOptions options = loopbackDevice(DeviceKind::Older, QStringLiteral("Quiet"), QString());
    // The handheld connects and introduces itself as usual, then leaves the daemon's pings without
    // an answer. Its connection stays open, so silence is the only sign of trouble.
    options.answerPings = false;
    DeviceThread device(options);
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    // Pings every 100 ms bring the loss about quickly.
    QVERIFY2(daemon.start(devicePortArguments(device)
                              + QStringList{QStringLiteral("--ping-interval-ms"), QStringLiteral("100")},
                          &error),
             qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    // Watches the log and not the list: with pings this close together the handheld can come and
    // go between two looks at the list, while the log keeps both events.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("handheld \"Quiet\"")), kHangBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("no answer to pings")), kHangBoundMs);
    QVERIFY(!listed(daemon.client(), QStringLiteral("usb:Quiet")));
}

void test_linkd::peerFromAnotherAddressRefused()
{
    DeviceOptions options = loopbackDevice(DeviceKind::Older, QStringLiteral("Stranger"), QString());
    options.bindHost = QStringLiteral("127.0.0.2");
    DeviceThread device(options);
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(device), &error), qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("refused a connection from 127.0.0.2")),
                             kHangBoundMs);
    QString listError;
    const auto entries = daemon.client().list(&listError);
    // An answer with an empty list is not the same as no answer. The first check shows that the
    // daemon still serves its clients, the second that the stranger was not listed.
    QVERIFY2(entries, qPrintable(listError));
    QVERIFY(entries->isEmpty());
}

void test_linkd::hostileHandshakeEndsOnlyThatLink_data()
{
    using namespace rapi::link;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    const QByteArray hello = u32Bytes(ControlWord::Hello) + u32Bytes(ControlWord::InfoFollows);
    DeviceInfo info;
    info.name = QStringLiteral("Rogue");
    // A well-formed record whose four bytes at offset 24 are then replaced by a huge length. The
    // size sent in front of the record stays right, so the daemon can find the fault only by
    // checking the length inside against the record.
    QByteArray longName = encodeInfoRecord(info);
    longName.replace(24, 4, u32Bytes(0x7FFFFFFF));
    // Only the size is sent and no record follows, so the daemon must refuse on the number alone,
    // without waiting for the bytes or making room for them.
    QTest::newRow("info record of 4 GiB") << hello + u32Bytes(0xFFFFFFFFu) << QStringLiteral("refused");
    QTest::newRow("name length past its limit")
        << hello + u32Bytes(quint32(longName.size())) + longName << QStringLiteral("does not hold together");
    QTest::newRow("unknown word") << u32Bytes(0x99) << QStringLiteral("unknown handshake word");
}

void test_linkd::hostileHandshakeEndsOnlyThatLink()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    Daemon daemon;
    QString error;
    // No emulated handheld takes part; the test itself connects to the control port.
    QVERIFY2(daemon.start({QStringLiteral("--prompt-port"), QStringLiteral("9")}, &error), qPrintable(error));
    const int fd = connectRaw(daemon.controlPort());
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, bytes));
    // The connection stays open until the refusal is in the log, so that the refusal comes from
    // the bytes and not from the close.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(logged), kHangBoundMs);
    ::close(fd);
    QString listError;
    const auto entries = daemon.client().list(&listError);
    QVERIFY2(entries, qPrintable(listError));
    QVERIFY(entries->isEmpty());
    // The bad bytes cost their sender the connection; the process runs on and still answers its
    // clients.
    QCOMPARE(daemon.process().state(), QProcess::Running);
}

void test_linkd::connectionWithoutHandshakeIsNotKept_data()
{
    QTest::addColumn<bool>("legacyPort");
    QTest::addColumn<bool>("besideALink");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("control port, nothing") << false << false << QByteArray();
    QTest::newRow("control port, a hello and nothing more") << false << false << rapi::link::u32Bytes(0);
    QTest::newRow("legacy port, nothing") << true << false << QByteArray();
    // The first 20 bytes are the size word and 16 bytes of the record, so the daemon has been
    // promised more than it gets and waits for the rest.
    QTest::newRow("legacy port, half an info record") << true << false << olderHello(QStringLiteral("Slow")).left(20);
    // Beside a handheld's link a connection on the control port names a session first.
    QTest::newRow("control port beside a link, no session named") << false << true << QByteArray();
}

// A connection that does not finish its handshake in time is closed; a link that
// works beside it stays.
void test_linkd::connectionWithoutHandshakeIsNotKept()
{
    QFETCH(bool, legacyPort);
    QFETCH(bool, besideALink);
    QFETCH(QByteArray, bytes);
    DeviceThread device(loopbackDevice(DeviceKind::Newer, QStringLiteral("Tee"), QString()));
    QString error;
    // Bound in every row because the daemon needs its ports, but started only in the row that
    // wants a link beside the connection.
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    // The limit of 300 ms is short to keep the rows quick, and it comes back word for word in the
    // log line checked below.
    QVERIFY2(daemon.start(devicePortArguments(device)
                              + QStringList{QStringLiteral("--handshake-timeout-ms"), QStringLiteral("300")},
                          &error),
             qPrintable(error));
    if (besideALink) {
        device.start(daemon.controlPort(), daemon.legacyPort());
        QTRY_VERIFY_WITH_TIMEOUT(listed(daemon.client(), QStringLiteral("usb:Tee")).has_value(), kHangBoundMs);
    }
    const int fd = connectRaw(legacyPort ? daemon.legacyPort() : daemon.controlPort());
    QVERIFY(fd >= 0);
    QVERIFY(bytes.isEmpty() || sendAll(fd, bytes));
    // Waits far longer than the limit, so a slow machine does not fail the row; only a connection
    // that is kept does.
    QVERIFY(closedByDaemon(fd));
    ::close(fd);
    // With a link in place the connection waits for a session's name and not for a handshake, so
    // that row checks instead that the link outlived the closing.
    if (!besideALink)
        QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("no handshake within 300 ms")), kHangBoundMs);
    else
        QVERIFY(listed(daemon.client(), QStringLiteral("usb:Tee")).has_value());
}

void test_linkd::connectionsInHandshakeAreCapped_data()
{
    QTest::addColumn<bool>("legacyPort");
    QTest::newRow("control port") << false;
    QTest::newRow("legacy port") << true;
}

// No more connections in their handshake at once than the cap: the next is closed at
// once (told once in the log however many come), the others are kept, and a handheld
// connects again once they are gone.
void test_linkd::connectionsInHandshakeAreCapped()
{
    QFETCH(bool, legacyPort);
    // Small enough to fill by hand: four connections wait, and the fifth is the first to be
    // refused.
    const int cap = 4;
    DeviceThread device(loopbackDevice(DeviceKind::Newer, QStringLiteral("Green"), QString()));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    // The handshake limit is raised to the test's own bound. Otherwise the waiting connections
    // could be closed for being slow, which would free places and look like a failure of the cap.
    QVERIFY2(daemon.start(devicePortArguments(device)
                              + QStringList{QStringLiteral("--max-pending-connections"), QString::number(cap),
                                            QStringLiteral("--handshake-timeout-ms"), QString::number(kHangBoundMs)},
                          &error),
             qPrintable(error));
    // Connections on the control port wait in their handshake side by side (on the
    // legacy port a new one would replace the one before it). The daemon takes a
    // port's connections in order: once one past the cap on the control port is
    // refused, those before it are counted, and the row's port is tried.
    std::vector<int> waiting;
    for (int i = 0; i < cap; ++i)
        waiting.push_back(connectRaw(daemon.controlPort()));
    // The fifth connection, always on the control port. Seeing it closed proves that the four
    // before it have been accepted and counted.
    const int first = connectRaw(daemon.controlPort());
    QVERIFY(first >= 0);
    QVERIFY(closedByDaemon(first));
    ::close(first);
    // The places were filled on the control port. That a connection on the legacy port is refused
    // as well shows that the two ports share one cap.
    const quint16 port = legacyPort ? daemon.legacyPort() : daemon.controlPort();
    for (int extra = 0; extra < 3; ++extra) {
        const int refused = connectRaw(port);
        QVERIFY(refused >= 0);
        QVERIFY(closedByDaemon(refused));
        ::close(refused);
    }
    for (const int fd : waiting) {
        QVERIFY(fd >= 0);
        // A wait of 0 asks only whether the connection is closed now. The refusals above are over
        // by then, so a place lost to one of them would show.
        QVERIFY2(!closedByDaemon(fd, 0), "a connection under the cap was closed");
    }
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("further connections are refused")), kHangBoundMs);
    // Four connections were refused by now, one at the start and three in the loop, and still
    // there is one line.
    QCOMPARE(daemon.log().count(QStringLiteral("further connections are refused")), 1);

    // Closing the waiting connections frees their places. The handheld starts only after that, and
    // its being listed shows that the cap does not outlast the crowd.
    for (const int fd : waiting)
        ::close(fd);
    device.start(daemon.controlPort(), daemon.legacyPort());
    QTRY_VERIFY_WITH_TIMEOUT(listed(daemon.client(), QStringLiteral("usb:Green")).has_value(), kHangBoundMs);
}

void test_linkd::newHelloKeepsTheLinkThatWorks_data()
{
    addBothKinds();
}

// Hellos from the handheld's address while its link works, one after another and two
// at once: each is refused, the handheld stays listed and its sessions work.
void test_linkd::newHelloKeepsTheLinkThatWorks()
{
    QFETCH(DeviceKind, kind);
    const bool newer = kind == DeviceKind::Newer;
    DeviceThread device(loopbackDevice(kind, QStringLiteral("Links"), QString()));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    // The check of the working link gets 200 ms, so the new hellos that wait on it are answered
    // quickly in each of the rounds.
    QVERIFY2(daemon.start(devicePortArguments(device)
                              + QStringList{QStringLiteral("--link-check-ms"), QStringLiteral("200")},
                          &error),
             qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    const LinkClient client = daemon.client();
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, QStringLiteral("usb:Links")).has_value(), kHangBoundMs);

    const quint16 port = newer ? daemon.controlPort() : daemon.legacyPort();
    // The hellos carry another name than the link that works. If one of them took over,
    // "usb:Rogue" would be listed in place of "usb:Links".
    const QByteArray hello = newer ? newerHello(QStringLiteral("Rogue")) : olderHello(QStringLiteral("Rogue"));
    for (int round = 0; round < 5; ++round) {
        const int first = connectRaw(port);
        // Both connections are open before either says hello, so the second hello can arrive while
        // the check started by the first is still running.
        const int second = connectRaw(port);
        QVERIFY(first >= 0 && second >= 0);
        QVERIFY(sendAll(first, hello) && sendAll(second, hello));
        QVERIFY(closedByDaemon(first));
        QVERIFY(closedByDaemon(second));
        ::close(first);
        ::close(second);
        QVERIFY(listed(client, QStringLiteral("usb:Links")).has_value());
        QVERIFY(!listed(client, QStringLiteral("usb:Rogue")).has_value());
    }
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("refused: the link to Links still works")),
                             kHangBoundMs);

    // Being listed is not enough: a session that carries bytes both ways shows that the link
    // itself came through the ten hellos.
    quint32 lastError = 0;
    const auto session = client.open(QStringLiteral("usb:Links"), lastError, &error);
    QVERIFY2(session, qPrintable(error));
    QVERIFY(sendAll(session->fd, "fore"));
    QCOMPARE(readSome(session->fd, 4), QByteArrayLiteral("fore"));
    ::close(session->fd);
}

void test_linkd::newHelloTakesOverFromALinkThatIsGone_data()
{
    addBothKinds();
}

// A handheld that started afresh says hello on a new connection while its old one
// still looks up to the daemon (nothing closed it). The hello makes the daemon check
// the old link; the check finds it gone, and the new connection takes over.
void test_linkd::newHelloTakesOverFromALinkThatIsGone()
{
    QFETCH(DeviceKind, kind);
    // forgetConnection needs the privilege. An ordinary close would tell the daemon at once that
    // the old link is gone, and there would be nothing left to check.
    if (::geteuid() != 0)
        QSKIP("needs root (CAP_NET_ADMIN) to close a connection without a word to the daemon");
    const bool newer = kind == DeviceKind::Newer;
    Daemon daemon;
    QString error;
    // Pings far apart, so that only the check can find the old link gone.
    QVERIFY2(daemon.start({QStringLiteral("--prompt-port"), QStringLiteral("9"), QStringLiteral("--ping-interval-ms"),
                           QString::number(kHangBoundMs), QStringLiteral("--link-check-ms"),
                           QString::number(kHangBoundMs / 2)},
                          &error),
             qPrintable(error));
    const quint16 port = newer ? daemon.controlPort() : daemon.legacyPort();
    // The test plays the handheld by itself here, since it needs the descriptor of the connection
    // in order to forget it.
    const int old = connectRaw(port);
    QVERIFY(old >= 0);
    QVERIFY(sendAll(old, newer ? newerHello(QStringLiteral("Before")) : olderHello(QStringLiteral("Before"))));
    const LinkClient client = daemon.client();
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, QStringLiteral("usb:Before")).has_value(), kHangBoundMs);
    // For the older kind the count is 0 and readSome returns without waiting.
    readSome(old, newer ? 20 : 0); // the daemon's answers to the hello and the query

    QVERIFY(forgetConnection(old));
    // Comes from the same address as the old connection. The old socket no longer exists, so the
    // kernel answers whatever the daemon still sends to it with a reset.
    const int fresh = connectRaw(port);
    QVERIFY(fresh >= 0);
    QVERIFY(sendAll(fresh, newer ? newerHello(QStringLiteral("After")) : olderHello(QStringLiteral("After"))));
    // The wait covers the daemon's check of the old link, which has to end before the new
    // connection takes over.
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, QStringLiteral("usb:After")).has_value(), kHangBoundMs);
    QVERIFY(!listed(client, QStringLiteral("usb:Before")).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("checking that link")), kHangBoundMs);
    ::close(fresh);
}

void test_linkd::everyAddressIsRefusedAsListenHost()
{
    QProcess linkd;
    linkd.start(QStringLiteral(LINKD_BINARY), {QStringLiteral("--listen-host"), QStringLiteral("0.0.0.0")});
    QVERIFY(linkd.waitForFinished(kHangBoundMs));
    QCOMPARE(linkd.exitCode(), 2);
    QVERIFY(linkd.readAllStandardError().contains("cable's own address"));
}

void test_linkd::helpIsUsageNotAnError()
{
    QProcess linkd;
    linkd.start(QStringLiteral(LINKD_BINARY), {QStringLiteral("--help")});
    QVERIFY(linkd.waitForFinished(kHangBoundMs));
    QCOMPARE(linkd.exitCode(), 0);
    // Help that was asked for goes to standard output with exit code 0, and standard error stays
    // empty, so it can be piped like any other output.
    QVERIFY(linkd.readAllStandardOutput().startsWith("usage: corvane-linkd"));
    QVERIFY(linkd.readAllStandardError().isEmpty());
}

void test_linkd::noDaemonIsToldNotHung()
{
    QTemporaryDir dir;
    // Making a client for a socket that does not exist does no harm; the failure shows at the
    // first request, with a reason in words.
    const LinkClient client(dir.filePath(QStringLiteral("absent.sock")));
    QString error;
    QVERIFY(!client.list(&error));
    QVERIFY(error.contains(QStringLiteral("does not answer")));
    quint32 lastError = 0;
    QVERIFY(!client.open(QStringLiteral("usb:Any"), lastError));
    // The same code as for a handheld that is not connected, so callers of open need no extra case
    // for a daemon that is not running.
    QCOMPARE(lastError, device::CeError::DeviceNotConnected);
}

void test_linkd::rootIsDroppedOnceThePortsAreBound()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon drops root only when it has it");
    Daemon daemon;
    QString error;
    QVERIFY2(daemon.start({QStringLiteral("--prompt-port"), QStringLiteral("9")}, &error), qPrintable(error));
    QFile status(QStringLiteral("/proc/%1/status").arg(daemon.process().processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    // The four numbers are the real, effective, saved and file system user. All have to differ
    // from 0, as a saved 0 would let the process become root again.
    const auto uids = QRegularExpression(QStringLiteral("Uid:\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)"))
                          .match(QString::fromLatin1(text));
    QVERIFY(uids.hasMatch());
    for (int i = 1; i <= 4; ++i)
        QVERIFY2(uids.captured(i) != QStringLiteral("0"), text.constData());
    const auto groups = QRegularExpression(QStringLiteral("Groups:([^\\n]*)")).match(QString::fromLatin1(text));
    QVERIFY(groups.hasMatch());
    // Extra groups are kept apart from the user, so changing the user alone would leave root's
    // groups in place. The list has to be empty.
    QCOMPARE(groups.captured(1).trimmed(), QString());
    // The owners' group may open the socket, nobody else.
    const QFileInfo socket(QFileInfo(daemon.socketPath()));
    QCOMPARE(socket.permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    QVERIFY(socket.permissions() & QFile::WriteGroup);
    // The group is checked only where the system has it; the permissions above hold on any system.
    if (::getgrnam("plugdev"))
        QCOMPARE(socket.group(), QStringLiteral("plugdev"));
}

// As the service per cable starts it: its own user with the one capability to bind the
// handheld's port 990, tied to the cable's interface; once bound, it holds none.
void test_linkd::capabilityIsDroppedOnceThePortsAreBound()
{
    if (::geteuid() != 0)
        QSKIP("needs root to start the daemon as another user with a capability");
    if (!portFree(990))
        QSKIP("port 990 of 127.0.0.1 is taken on this machine");
    QTemporaryDir runtime;
    // QTemporaryDir makes a folder that only its owner can enter. The daemon runs as another user
    // from the start and has to create its socket there.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther));
    Daemon daemon(runtime.filePath(QStringLiteral("lo.sock")));
    // The daemon starts as nobody, without groups and with a single capability. A process that is
    // not root loses its capabilities on exec unless they are in the ambient set, and that set
    // takes only what is inheritable too, hence both options. The final -- ends the options of
    // setpriv.
    daemon.startThrough({QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+net_bind_service"),
                         QStringLiteral("--ambient-caps=+net_bind_service"), QStringLiteral("--")});
    QString error;
    QVERIFY2(daemon.start({QStringLiteral("--interface"), QStringLiteral("lo"), QStringLiteral("--control-port"),
                           QStringLiteral("990"), QStringLiteral("--prompt-port"), QStringLiteral("9")},
                          &error),
             qPrintable(error + daemon.log()));
    // Shows that the capability did its work, as an ordinary user may not bind a port below 1024
    // by default.
    QCOMPARE(daemon.controlPort(), quint16(990));
    QFile status(QStringLiteral("/proc/%1/status").arg(daemon.process().processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(status.readAll());
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("Uid:\\s+0\\s"))), qPrintable(text));
    // Each set is printed as a hexadecimal mask, so nothing but zeros up to the end of the line
    // means empty. The bounding set is not looked at: it limits what could be gained and is not
    // something the process holds.
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        QVERIFY2(text.contains(QRegularExpression(QString::fromLatin1(set) + QStringLiteral(":\\s+0+\\n"))),
                 qPrintable(text));
}

void test_linkd::lockedHandheldAsksTheOwnerOnce_data()
{
    QTest::addColumn<DeviceKind>("kind");
    // No value means that the owner closed the question without typing; that is different from an
    // empty password.
    QTest::addColumn<std::optional<QString>>("typed");
    QTest::addColumn<LinkReady>("ready");
    QTest::addColumn<QString>("told");
    for (const DeviceKind kind : {DeviceKind::Newer, DeviceKind::Older}) {
        const char *k = kind == DeviceKind::Newer ? "newer" : "older";
        QTest::addRow("%s, right", k) << kind << std::optional<QString>(QStringLiteral("eagle")) << LinkReady::Open
                                      << QString();
        QTest::addRow("%s, wrong", k) << kind << std::optional<QString>(QStringLiteral("albatross"))
                                      << LinkReady::Rejected << QStringLiteral("usb:Club did not accept the password");
        QTest::addRow("%s, declined", k) << kind << std::optional<QString>() << LinkReady::Declined
                                         << QStringLiteral("usb:Club is locked with a password");
    }
}

void test_linkd::lockedHandheldAsksTheOwnerOnce()
{
    QFETCH(DeviceKind, kind);
    QFETCH(std::optional<QString>, typed);
    QFETCH(LinkReady, ready);
    QFETCH(QString, told);
    DeviceThread device(loopbackDevice(kind, QStringLiteral("Club"), QStringLiteral("eagle")));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(device), &error), qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    QTRY_VERIFY_WITH_TIMEOUT(listed(daemon.client(), QStringLiteral("usb:Club")).has_value(), kHangBoundMs);

    int asked = 0;
    QStringList tellings;
    LinkSeams seams;
    seams.socketPaths = {daemon.socketPath()};
    // Gives the row's answer each time it is called and counts the calls, so a second question
    // after a wrong password would show as 2.
    seams.askPassword = [&](const QString &) {
        ++asked;
        return typed;
    };
    seams.tell = [&](const QString &text) { tellings.append(text); };
    // Put together by hand from the daemon's current entry, which says that the handheld is
    // locked. That is what unlockWhenLocked has to act on.
    const CableHandheld handheld{QStringLiteral("usb:Club"), QStringLiteral("link"), daemon.socketPath(),
                                 *listed(daemon.client(), QStringLiteral("usb:Club"))};
    QCOMPARE(unlockWhenLocked(daemon.client(), handheld, seams), ready);
    QCOMPARE(asked, 1);
    // The owner is told only when the handheld stays closed, and then once; opening it needs no
    // message.
    QCOMPARE(tellings, told.isEmpty() ? QStringList() : QStringList{told});
    // Asks the daemon again, since the entry copied above keeps the state from before. Only the
    // right password takes the lock off.
    QCOMPARE(listed(daemon.client(), QStringLiteral("usb:Club"))->locked, ready != LinkReady::Open);
    // One line in the log shows that the wrong password was tried once and not repeated.
    if (ready == LinkReady::Rejected)
        QTRY_COMPARE_WITH_TIMEOUT(daemon.log().count(QStringLiteral("password rejected")), 1, kHangBoundMs);
}

void test_linkd::encodedPasswordIsWipedOnceNoLongerNeeded_data()
{
    addBothKinds();
}

// The password as the handheld wants it is in the daemon's memory only while it is
// needed: a newer handheld takes it once, an older one on every session for as long
// as its link lasts. Then no copy of it is left, nor of the password as the owner's
// program sent it.
void test_linkd::encodedPasswordIsWipedOnceNoLongerNeeded()
{
    QFETCH(DeviceKind, kind);
    // Long enough for a 16-character tail in each form that is searched for, and unlikely to be in
    // memory by chance.
    const QString password = QStringLiteral("Wipe-me-once-done:7f3a9c01");
    // Tails only: a block freed without a wipe keeps all but its first bytes, where
    // the allocator keeps its own words.
    const QByteArray encoded = link::encodePassword(password, emulator::link::kPasswordKey).right(32);
    // The three forms cover the same last 16 characters: 16 bytes as UTF-8, 32 digits as hex and
    // 32 bytes as UTF-16. These copies are in the test's own memory, not in that of the daemon,
    // which is the one searched.
    const QList<QByteArray> sent
        = {password.toUtf8().right(16), password.toUtf8().toHex().right(32),
           QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2).right(32)};
    auto device = std::make_unique<DeviceThread>(loopbackDevice(kind, QStringLiteral("Vault"), password));
    QString error;
    QVERIFY2(device->bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(*device), &error), qPrintable(error));
    device->start(daemon.controlPort(), daemon.legacyPort());
    const LinkClient client = daemon.client();
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, QStringLiteral("usb:Vault")).has_value(), kHangBoundMs);
    const qint64 pid = daemon.process().processId();
    // Asked once before anything depends on it: the later calls use the result without checking
    // that there is one.
    if (!occurrencesInMemory(pid, encoded))
        QSKIP("the daemon's memory cannot be read here");

    QCOMPARE(client.unlock(QStringLiteral("usb:Vault"), password, &error), UnlockOutcome::Accepted);
    quint32 lastError = 0;
    // A session is opened and closed after the unlocking, so the search comes after the password
    // has done its work for either kind.
    const auto session = client.open(QStringLiteral("usb:Vault"), lastError, &error);
    QVERIFY2(session, qPrintable(error));
    ::close(session->fd);
    if (kind == DeviceKind::Older) {
        // Finding it here also proves that the search can find it, which gives the zeros below
        // their meaning.
        QVERIFY2(*occurrencesInMemory(pid, encoded) > 0, "the older handheld's link needs it for every session");
        device.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!listed(client, QStringLiteral("usb:Vault")).has_value(), kHangBoundMs);
    }
    // The newer handheld is still connected at this point, the older one is gone: each is at the
    // moment when its password is no longer needed.
    QCOMPARE(*occurrencesInMemory(pid, encoded), 0);
    for (const QByteArray &form : sent)
        QCOMPARE(*occurrencesInMemory(pid, form), 0);
}

void test_linkd::theWindowsDeviceOverTheCable_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("newer") << DeviceKind::Newer << QStringLiteral("eagle") << true;
    QTest::newRow("older") << DeviceKind::Older << QStringLiteral("eagle") << true;
    QTest::newRow("newer, wrong password") << DeviceKind::Newer << QStringLiteral("par") << false;
}

// The window's device: the first discovered handheld is the one on the cable; it is
// opened over sessions from the daemon, its files served by the emulator from a folder.
void test_linkd::theWindowsDeviceOverTheCable()
{
    QFETCH(DeviceKind, kind);
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    QTemporaryDir handheld;
    QDir().mkpath(handheld.filePath(QStringLiteral("DUVIRA")));
    QFile serial(handheld.filePath(QStringLiteral("DUVIRA/serial.inf")));
    QVERIFY(serial.open(QIODevice::WriteOnly) && serial.write("CR-31\r\n") == 7);
    // Closed before a session can read the file, so that its seven bytes are on disk and not in a
    // buffer.
    serial.close();
    const DeviceOptions options = loopbackDevice(kind, QStringLiteral("Club"), QStringLiteral("eagle"));
    // Called for each session with a connection of its own. The folder and version are captured by
    // value, so the function does not depend on locals of the test.
    DeviceThread device(options, [folder = handheld.path(), version = versionOf(options)](int fd, Dialect dialect) {
        emulator::RapiFileServer(fd, dialect, version, folder).serve();
    });
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(device), &error), qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    QTRY_VERIFY_WITH_TIMEOUT(listed(daemon.client(), QStringLiteral("usb:Club")).has_value(), kHangBoundMs);

    QStringList tellings;
    LinkSeams seams;
    seams.socketPaths = {daemon.socketPath()};
    seams.askPassword = [&](const QString &) { return std::optional<QString>(typed); };
    seams.tell = [&](const QString &text) { tellings.append(text); };
    // Takes two functions: one lists the names of the handhelds found, the other opens one by
    // name. Here the list is fixed and the opening goes through the daemon.
    device::DiscoveredDevice ce([] { return QStringList{QStringLiteral("usb:Club")}; },
                                [&](const QString &name) { return openLinkDevice(name, seams); });

    device::CeRapiInitRecord init;
    const qint32 started = ce.CeRapiInitEx(init);
    // The name is known even when the handheld did not open, as in the row with the wrong
    // password.
    QCOMPARE(ce.chosenName(), QStringLiteral("usb:Club"));
    if (!opens) {
        QVERIFY(started < 0);
        QCOMPARE(tellings, QStringList{QStringLiteral("usb:Club did not accept the password")});
        device::CeOsVersionInfo version;
        // After a failed start the later calls fail in the ordinary way, with 0 and an error code,
        // so a caller that goes on gets an answer.
        QCOMPARE(ce.CeGetVersionEx(version), 0);
        QCOMPARE(ce.CeGetLastError(), device::CeError::DeviceNotConnected);
        return;
    }
    QVERIFY(started >= 0);
    QCOMPARE(ce.WaitForSingleObject(init.heRapiInit, 30000), device::CeWait::Signalled);
    device::CeOsVersionInfo version;
    QVERIFY(ce.CeGetVersionEx(version) != 0);
    QCOMPARE(version.dwMajorVersion, options.osMajor);
    QCOMPARE(version.dwMinorVersion, options.osMinor);
    // The path has a doubled backslash before the file name, and it has to reach the same file as
    // a single one.
    const device::CeHandle file
        = ce.CeCreateFile(QStringLiteral("\\DUVIRA\\\\serial.inf"), device::CeAccess::GenericRead,
                          device::CeCreation::OpenExisting, device::CeAttribute::Normal);
    QVERIFY(file != device::kInvalidHandle);
    char bytes[64] = {};
    quint32 read = 0;
    QVERIFY(ce.CeReadFile(file, bytes, sizeof bytes, read) != 0);
    QCOMPARE(QByteArray(bytes, int(read)), QByteArrayLiteral("CR-31\r\n"));
    ce.CeCloseHandle(file);
    QVERIFY(tellings.isEmpty());
}

// A handheld that takes the request for a session and then drops its link: the
// client waiting for that session is told the handheld went away.
void test_linkd::sessionAskedOfADeviceThatGoesAway()
{
    using namespace rapi::link;
    Daemon daemon;
    QString error;
    QVERIFY2(daemon.start({QStringLiteral("--prompt-port"), QStringLiteral("9")}, &error), qPrintable(error));
    const int control = connectRaw(daemon.controlPort());
    QVERIFY(control >= 0);
    DeviceInfo info;
    info.osMajor = 5;
    info.osMinor = 2;
    info.name = QStringLiteral("Fickle");
    const QByteArray record = encodeInfoRecord(info);
    // Starts straight with the info record. The listing that follows shows that the daemon needs
    // no hello or query before it.
    QVERIFY(sendAll(control, u32Bytes(ControlWord::InfoFollows) + u32Bytes(quint32(record.size())) + record));
    QTRY_VERIFY_WITH_TIMEOUT(listed(daemon.client(), QStringLiteral("usb:Fickle")).has_value(), kHangBoundMs);

    // Written by the asking thread and read by the test after the join.
    std::atomic<quint32> lastError{0};
    QString told;
    // open blocks until the handheld answers the request, and this test is the handheld, so the
    // asking needs a thread of its own.
    std::thread asking([&] {
        quint32 code = 0;
        daemon.client().open(QStringLiteral("usb:Fickle"), code, &told);
        lastError = code;
    });
    // The request {5, 4, id} arrives; the handheld then drops the link instead.
    const QByteArray request = readSome(control, 12);
    ::close(control);
    // Joined before the first comparison: a failed QCOMPARE returns from the test, and destroying
    // a thread that was not joined would end the program.
    asking.join();
    QCOMPARE(readU32(request, 0), ControlWord::SessionRequest);
    QCOMPARE(lastError.load(), device::CeError::DeviceNotConnected);
    QCOMPARE(told, QStringLiteral("the handheld went away"));
}

// The daemon grants one writer per handheld at a time, for as long as the writer's
// connection lasts, and tells a second one who holds it.
void test_linkd::oneWriterPerHandheld()
{
    DeviceThread device(loopbackDevice(DeviceKind::Newer, QStringLiteral("Green 3"), QString()));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(daemon.start(devicePortArguments(device), &error), qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());
    const LinkClient client = daemon.client();
    const QString name = QStringLiteral("usb:Green 3");
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, name).has_value(), kHangBoundMs);

    // The descriptor in the grant is the right itself: the handheld is held until it is closed,
    // and no other call gives it back.
    const WriterGrant first = client.claimWriter(name, &error);
    QCOMPARE(first.outcome, WriterGrant::Outcome::Granted);
    QVERIFY2(first.fd >= 0, qPrintable(error));
    // The holder as the kernel names it to the daemon: this process and its user.
    const WriterGrant second = client.claimWriter(name);
    // A second claim is answered at once and does not wait for its turn, even though it comes from
    // the same process.
    QCOMPARE(second.outcome, WriterGrant::Outcome::Held);
    QCOMPARE(second.holderPid, qint64(::getpid()));
    QCOMPARE(second.holderUid, quint32(::getuid()));
    QCOMPARE(second.holderProgram, QString::fromLocal8Bit(program_invocation_short_name));
    // Readers are not held back: sessions open as before.
    quint32 lastError = 0;
    // A session opens while the writer's right is still held.
    const auto session = client.open(name, lastError, &error);
    QVERIFY2(session, qPrintable(error));
    ::close(session->fd);

    // The right ends with its holder's connection; then the next writer has it, and
    // the name it gives itself comes back whole.
    ::close(first.fd);
    QLocalSocket raw;
    // The daemon notices the closed connection in its own time, so the claim is repeated until it
    // is granted.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Drops the connection of the try before, so that at most one claim of this socket is
            // open.
            raw.abort();
            raw.connectToServer(daemon.socketPath());
            if (!raw.waitForConnected(kHangBoundMs))
                return false;
            // Written by hand because the client would send its own program name. The blanks and
            // the percent sign test how names are coded on the wire.
            raw.write(linkproto::encodeRequest({linkproto::Verb::Write, name, {}, QStringLiteral("odd 100% tool")}));
            while (!raw.canReadLine() && raw.waitForReadyRead(kHangBoundMs)) { }
            return raw.readLine().trimmed() == QByteArray(linkproto::kGranted);
        }(),
        kHangBoundMs);
    // The raw socket is still open and holds the right, so this claim is refused and names that
    // holder.
    QCOMPARE(client.claimWriter(name).holderProgram, QStringLiteral("odd 100% tool"));
    QTRY_VERIFY2_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("odd 100% tool (process %1").arg(::getpid())),
                              qPrintable(daemon.log()), kHangBoundMs);

    // A handheld that is not on the cable has no writer to grant.
    const WriterGrant nobody = client.claimWriter(QStringLiteral("usb:Nobody"), &error);
    // Failed and not Held: there is no holder to wait for, and the error says why.
    QCOMPARE(nobody.outcome, WriterGrant::Outcome::Failed);
    QCOMPARE(nobody.error, rapi::LastError::DeviceNotConnected);
}

void test_linkd::socketsOfTheCables_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QStringList>("sockets");
    // The expected names are in sorted order. The test creates the sockets in another order, so
    // the list must be sorted by the function.
    QTest::newRow("the runtime folder: its sockets by name, nothing else")
        << QByteArray()
        << QStringList{QStringLiteral("cvride0.sock"), QStringLiteral("cvride1.sock"), QStringLiteral("link.sock")};
    QTest::newRow("the variable: one socket")
        << QByteArrayLiteral("/tmp/one.sock") << QStringList{QStringLiteral("/tmp/one.sock")};
    QTest::newRow("the variable: several, in its order")
        << QByteArrayLiteral("/b/cvride1.sock:/a/cvride0.sock")
        << QStringList{QStringLiteral("/b/cvride1.sock"), QStringLiteral("/a/cvride0.sock")};
    // Separators at either end or in a row give empty parts, which must not become sockets with an
    // empty path.
    QTest::newRow("the variable: empty parts passed over")
        << QByteArrayLiteral(":/a.sock::/b.sock:") << QStringList{QStringLiteral("/a.sock"), QStringLiteral("/b.sock")};
}

// Without the variable every socket in the runtime folder is a cable's daemon; a file
// or a folder there is not, even with a socket's name. The variable, when set, alone
// names the sockets.
void test_linkd::socketsOfTheCables()
{
    QFETCH(QByteArray, variable);
    QFETCH(QStringList, sockets);
    QTemporaryDir runtime;
    std::vector<std::unique_ptr<QLocalServer>> daemons;
    for (const char *name : {"link.sock", "cvride1.sock", "cvride0.sock"}) {
        daemons.push_back(std::make_unique<QLocalServer>());
        QVERIFY(daemons.back()->listen(runtime.filePath(QString::fromLatin1(name))));
    }
    // A plain file and then a folder, both with a name that fits, so only their type can rule them
    // out.
    QFile notASocket(runtime.filePath(QStringLiteral("cvride2.sock")));
    QVERIFY(notASocket.open(QIODevice::WriteOnly));
    QVERIFY(QDir(runtime.path()).mkdir(QStringLiteral("cvride3.sock")));

    QStringList expected = sockets;
    // The rows can give only bare names for the runtime folder, as its path is known once the test
    // runs. Paths from the variable are compared as written.
    if (variable.isEmpty()) {
        for (QString &socket : expected)
            socket = runtime.filePath(socket);
    }
    // None of the paths in the variable exists here, so they are taken without a look at the disk.
    // A runtime folder that is missing gives an empty list and not a failure.
    QCOMPARE(cableSockets(variable, runtime.path()), expected);
    QCOMPARE(cableSockets(variable, runtime.filePath(QStringLiteral("absent"))),
             variable.isEmpty() ? QStringList() : expected);
}

void test_linkd::handheldsNamedDistinctly_data()
{
    QTest::addColumn<QList<CableHandheld>>("handhelds");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("found"); // index into handhelds, -1 for none
    QTest::addColumn<QString>("why");
    // Two handhelds share a name and the third has one of its own, so only the first two need
    // their cable added to be told apart.
    const QList<CableHandheld> club = {onCable(QStringLiteral("cvride0"), QStringLiteral("Club")),
                                       onCable(QStringLiteral("cvride1"), QStringLiteral("Club")),
                                       onCable(QStringLiteral("cvride2"), QStringLiteral("Range"))};
    const QStringList clubNames
        = {QStringLiteral("usb:Club@cvride0"), QStringLiteral("usb:Club@cvride1"), QStringLiteral("usb:Range")};
    QTest::newRow("a shared name is ambiguous")
        << club << clubNames << QStringLiteral("usb:Club") << -1
        << QStringLiteral("usb:Club is on more than one cable; name one of usb:Club@cvride0, usb:Club@cvride1");
    QTest::newRow("a shared name with its cable")
        << club << clubNames << QStringLiteral("usb:Club@cvride1") << 1 << QString();
    QTest::newRow("a name of its own") << club << clubNames << QStringLiteral("usb:Range") << 2 << QString();
    // The long form is accepted even where the short one would do, so a name noted while two
    // handhelds shared it still works later.
    QTest::newRow("a name of its own, with its cable")
        << club << clubNames << QStringLiteral("usb:Range@cvride2") << 2 << QString();
    QTest::newRow("a name with another cable") << club << clubNames << QStringLiteral("usb:Range@cvride0") << -1
                                               << QStringLiteral("usb:Range@cvride0 is not on the cable; on the cable: "
                                                                 "usb:Club@cvride0, usb:Club@cvride1, usb:Range");
    QTest::newRow("a name on no cable") << club << clubNames << QStringLiteral("usb:Bunker") << -1
                                        << QStringLiteral("usb:Bunker is not on the cable; on the cable: "
                                                          "usb:Club@cvride0, usb:Club@cvride1, usb:Range");
    // A device whose own name has an '@' in it is taken by that name before the long
    // name of another handheld that reads the same.
    const QList<CableHandheld> at
        = {onCable(QStringLiteral("c1"), QStringLiteral("Tee@B")), onCable(QStringLiteral("B"), QStringLiteral("Tee"))};
    // The second device, Tee on cable B, would have the long name usb:Tee@B, which is the first
    // device's own. Index 0 says that the own name wins.
    QTest::newRow("an '@' in a device's name")
        << at << QStringList{QStringLiteral("usb:Tee@B"), QStringLiteral("usb:Tee")} << QStringLiteral("usb:Tee@B") << 0
        << QString();
    QTest::newRow("no handheld on any cable") << QList<CableHandheld>() << QStringList() << QStringLiteral("usb:Club")
                                              << -1 << QStringLiteral("usb:Club is not on the cable; no handheld is");
}

void test_linkd::handheldsNamedDistinctly()
{
    QFETCH(QList<CableHandheld>, handhelds);
    QFETCH(QStringList, names);
    QFETCH(QString, asked);
    QFETCH(int, found);
    QFETCH(QString, why);
    // Fills in the names in the list itself. It has to run before findOnCables, which looks for
    // the asked name among them and lists them when it fails.
    nameDistinctly(handhelds);
    QCOMPARE(namesOf(handhelds), names);
    QString told;
    const std::optional<CableHandheld> meant = findOnCables(handhelds, asked, &told);
    QCOMPARE(meant.has_value(), found >= 0);
    if (meant)
        QCOMPARE(meant->name, handhelds[found].name);
    // Compared in the rows that find a handheld too: there the text has to stay empty.
    QCOMPARE(told, why);
}

// Three handhelds, two of them with the same name, each on its own cable with its own
// daemon, their sockets in one runtime folder: each is listed once by a name of its
// own and each name reaches its own handheld; a daemon that stops takes only its
// handheld away.
void test_linkd::severalCablesSideBySide()
{
    struct Cable {
        QString cable;
        DeviceKind kind;
        QString name;
        QByteArray serial;
    };
    // The serials differ, so the content read back proves which of the two Clubs was reached.
    // Those two are also of different kinds.
    const QList<Cable> cables = {{QStringLiteral("cvride0"), DeviceKind::Newer, QStringLiteral("Club"), "CR-1\r\n"},
                                 {QStringLiteral("cvride1"), DeviceKind::Older, QStringLiteral("Club"), "CR-2\r\n"},
                                 {QStringLiteral("cvride2"), DeviceKind::Newer, QStringLiteral("Range"), "CR-3\r\n"}};
    QTemporaryDir runtime;
    QTemporaryDir handhelds;
    // Locals are destroyed in reverse order: the daemons go first, then the handhelds, then the
    // folders that the handhelds serve files from.
    std::vector<std::unique_ptr<DeviceThread>> devices;
    std::vector<std::unique_ptr<Daemon>> daemons;
    QString error;
    for (const Cable &cable : cables) {
        const QString folder = handhelds.filePath(cable.cable);
        QVERIFY(writeSerial(folder, cable.serial));
        const DeviceOptions options = loopbackDevice(cable.kind, cable.name, QString());
        devices.push_back(
            std::make_unique<DeviceThread>(options, [folder, version = versionOf(options)](int fd, Dialect dialect) {
                emulator::RapiFileServer(fd, dialect, version, folder).serve();
            }));
        QVERIFY2(devices.back()->bind(&error), qPrintable(error));
        // The socket's file name carries the cable's name, which comes back after the @ in the
        // names checked below.
        daemons.push_back(std::make_unique<Daemon>(runtime.filePath(cable.cable + QStringLiteral(".sock"))));
        QVERIFY2(daemons.back()->start(devicePortArguments(*devices.back()), &error), qPrintable(error));
        devices.back()->start(daemons.back()->controlPort(), daemons.back()->legacyPort());
    }
    // Every handheld is waited for at its own daemon, because the search below looks once and does
    // not wait.
    for (size_t i = 0; i < daemons.size(); ++i) {
        const QString name = QStringLiteral("usb:") + cables[qsizetype(i)].name;
        QTRY_VERIFY_WITH_TIMEOUT(listed(daemons[i]->client(), name).has_value(), kHangBoundMs);
    }

    const QStringList sockets = cableSockets(QByteArray(), runtime.path());
    QCOMPARE(sockets.size(), 3);
    QStringList unreachable;
    const QList<CableHandheld> found = handheldsOnCables(sockets, {}, &unreachable);
    QCOMPARE(namesOf(found),
             (QStringList{QStringLiteral("usb:Club@cvride0"), QStringLiteral("usb:Club@cvride1"),
                          QStringLiteral("usb:Range")}));
    QCOMPARE(unreachable, QStringList());

    QStringList tellings;
    LinkSeams seams;
    seams.socketPaths = sockets;
    seams.tell = [&](const QString &text) { tellings.append(text); };
    // Each name is opened from scratch through the list of sockets, without saying which daemon to
    // ask.
    QCOMPARE(serialOverTheCable(QStringLiteral("usb:Club@cvride0"), seams), QByteArrayLiteral("CR-1\r\n"));
    QCOMPARE(serialOverTheCable(QStringLiteral("usb:Club@cvride1"), seams), QByteArrayLiteral("CR-2\r\n"));
    QCOMPARE(serialOverTheCable(QStringLiteral("usb:Range"), seams), QByteArrayLiteral("CR-3\r\n"));
    QCOMPARE(tellings, QStringList());
    // The short name fits two handhelds, so nothing is opened and the owner is told the names to
    // choose from.
    QCOMPARE(serialOverTheCable(QStringLiteral("usb:Club"), seams), QByteArray());
    QCOMPARE(tellings,
             QStringList{
                 QStringLiteral("usb:Club is on more than one cable; name one of usb:Club@cvride0, usb:Club@cvride1")});

    // The first cable's daemon stops: the other Club is Club alone again.
    daemons[0].reset();
    // The list of sockets is the one from before and still has the stopped daemon in it. That
    // daemon becomes one entry in unreachable and does not spoil the answer of the other two.
    const QList<CableHandheld> left = handheldsOnCables(sockets, {}, &unreachable);
    QCOMPARE(namesOf(left), (QStringList{QStringLiteral("usb:Club"), QStringLiteral("usb:Range")}));
    QCOMPARE(unreachable.size(), 1);
    QVERIFY2(unreachable.first().contains(QStringLiteral("does not answer")), qPrintable(unreachable.first()));
    // The same short name that was refused above now has one meaning, the second cable's handheld.
    // Names are worked out anew from what is connected.
    QCOMPARE(serialOverTheCable(QStringLiteral("usb:Club"), seams), QByteArrayLiteral("CR-2\r\n"));
}

void test_linkd::daemonTiedToItsInterface_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("password");
    QTest::newRow("newer") << DeviceKind::Newer << QString();
    QTest::newRow("older, locked") << DeviceKind::Older << QStringLiteral("par4");
}

// A daemon that serves the cable on interface lo: its ports are tied to lo, and the
// prompt, the handshake and the sessions (which an older handheld takes on its own
// port) all go over it.
void test_linkd::daemonTiedToItsInterface()
{
    QFETCH(DeviceKind, kind);
    QFETCH(QString, password);
    DeviceThread device(loopbackDevice(kind, QStringLiteral("Tied"), password));
    QString error;
    QVERIFY2(device.bind(&error), qPrintable(error));
    Daemon daemon;
    QVERIFY2(
        daemon.start(devicePortArguments(device) + QStringList{QStringLiteral("--interface"), QStringLiteral("lo")},
                     &error),
        qPrintable(error));
    device.start(daemon.controlPort(), daemon.legacyPort());

    QProcess listeners;
    // Lists the listening TCP sockets with numeric ports and no header. A socket tied to an
    // interface is shown with % and the interface after its address.
    listeners.start(QStringLiteral("ss"), {QStringLiteral("-Htln")});
    QVERIFY(listeners.waitForFinished(kHangBoundMs));
    const QString table = QString::fromLocal8Bit(listeners.readAllStandardOutput());
    // The blank after the port is part of the text searched for, so port 4000 is not found in
    // 40001.
    for (const quint16 port : {daemon.controlPort(), daemon.legacyPort()})
        QVERIFY2(table.contains(QStringLiteral("127.0.0.1%lo:%1 ").arg(port)), qPrintable(table));

    const LinkClient client = daemon.client();
    const QString name = QStringLiteral("usb:Tied");
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, name).has_value(), kHangBoundMs);
    if (!password.isEmpty())
        QCOMPARE(client.unlock(name, password, &error), UnlockOutcome::Accepted);
    quint32 lastError = 0;
    // Carries the data over the tied ports too, since a socket that listens in the right place
    // could still fail to take a session.
    const auto session = client.open(name, lastError, &error);
    QVERIFY2(session, qPrintable(error));
    QVERIFY(sendAll(session->fd, QByteArrayLiteral("lie of the land")));
    QCOMPARE(readSome(session->fd, 15), QByteArrayLiteral("lie of the land"));
    ::close(session->fd);
}

void test_linkd::interfaceThatCannotBeTaken_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    // The name is well formed, so it gets past the arguments and fails when the socket is tied:
    // exit code 1. The other rows are refused as bad arguments with code 2.
    QTest::newRow("no such interface") << QStringLiteral("cvnone9") << 1
                                       << QStringLiteral("cannot tie a socket to the interface cvnone9");
    QTest::newRow("a path in the name") << QStringLiteral("../x") << 2 << QStringLiteral("bad value: --interface");
    // A colon separates paths in the variable that names the sockets, so a socket called after
    // such an interface could not be listed there.
    QTest::newRow("the sockets' separator") << QStringLiteral("cv:1") << 2 << QStringLiteral("bad value: --interface");
    // 17 characters, while Linux allows 15 and a closing zero.
    QTest::newRow("longer than the kernel takes")
        << QStringLiteral("cvride-0123456789") << 2 << QStringLiteral("bad value: --interface");
}

// A cable whose interface cannot be taken is told at the start, not served on every
// interface instead.
void test_linkd::interfaceThatCannotBeTaken()
{
    QFETCH(QString, interfaceName);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    QTemporaryDir dir;
    QProcess linkd;
    // Port 0 lets the system pick free ports, so a port already in use cannot be the cause of the
    // failure, only the interface.
    linkd.start(QStringLiteral(LINKD_BINARY),
                {QStringLiteral("--listen-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--control-port"),
                 QStringLiteral("0"), QStringLiteral("--legacy-port"), QStringLiteral("0"), QStringLiteral("--socket"),
                 dir.filePath(QStringLiteral("link.sock")), QStringLiteral("--interface"), interfaceName});
    QVERIFY(linkd.waitForFinished(kHangBoundMs));
    QCOMPARE(linkd.exitCode(), exitCode);
    const QString error = QString::fromLocal8Bit(linkd.readAllStandardError());
    QVERIFY2(error.contains(told), qPrintable(error));
}

// Processes and local sockets need a QCoreApplication, but no display.
QTEST_GUILESS_MAIN(test_linkd)
#include "test_linkd.moc"
