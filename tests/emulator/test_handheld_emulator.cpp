// The handheld emulator program as a desktop meets it on its cable: this test plays
// the desktop's side of both kinds of link by hand, byte by byte, and checks that the
// handheld answers as a real one (its version as its info record and --os say, a
// password answer in each form a desktop sends).
#include "rapi/LinkHandshake.h"
#include "rapi/RapiCodec.h"
#include "rapi/RapiWire.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace rapi;
using namespace rapi::link;

namespace {

// Runs the handheld emulator as a child process and plays the desktop to it over loopback sockets,
// one fresh process per data row. On the newer link the test sends prompts by datagram, and the
// handheld connects twice to the same listener: once for control, then again for the session it is
// asked to open. On the older link the handheld connects to the legacy listener unprompted, and
// the test connects to the handheld's own port for the session. Both end in versionOverSession,
// whose answer is held against the info record read earlier. Reads follow the protocol's order
// exactly, because the helpers take only the bytes they are asked for.
constexpr int kHangBoundMs = 60000;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads back the port the system assigned after a bind to port 0, in host byte order, so that it
// can go on the emulator's command line.
quint16 portOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// A listening TCP socket on a port of the system's choosing.
int listener()
{
    // Close-on-exec keeps the emulator process from inheriting the test's sockets; an inherited
    // copy would hold a connection open after the test closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port that was free a moment ago, for the handheld to listen on.
quint16 freePort(int type)
{
    // The type matters because UDP and TCP ports are numbered apart: the prompt port is probed as
    // a datagram port, the older handheld's session port as a stream one.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const quint16 port = portOf(fd);
    ::close(fd);
    return port;
}

// Gives -1 both when the time runs out and when the accept fails, so a caller may simply try
// again, as the prompting loop does.
int acceptWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A short send counts as failure rather than being continued. MSG_NOSIGNAL turns a peer that has
// gone into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const QByteArray &bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// Gives the whole count or nothing: a timeout, an error or a closed connection discards what had
// arrived. The time bound applies to each wait for data, not to the whole read.
QByteArray readExactly(int fd, qsizetype count)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kHangBoundMs) <= 0)
            return {};
        char buffer[512];
        // Asks for no more than is still due, so the next message stays in the socket. For a count
        // of 600 the first read takes at most 512 bytes and, if it got them, the next at most 88.
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(count - bytes.size(), sizeof buffer)), 0);
        if (n <= 0)
            return {};
        bytes.append(buffer, n);
    }
    return bytes;
}

// A failed read comes back as 0xDEADBEEF, so that a comparison with an expected word fails and
// shows that value.
quint32 readWord(int fd)
{
    const QByteArray bytes = readExactly(fd, 4);
    return bytes.size() == 4 ? link::readU32(bytes, 0) : 0xDEADBEEFu;
}

// The handheld emulator program, for as long as this lives.
class Handheld {
public:
    // The start is not judged here; a test checks running() before it goes on. The emulator's
    // output is passed through to the test's own.
    explicit Handheld(const QStringList &arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral(CORVANE_HANDHELD_EMULATOR), arguments);
        process_.waitForStarted(kHangBoundMs);
    }
    // Also stops the emulator when a failed check returns early from the test. It is asked to end
    // first and killed only if it outlasts the bound.
    ~Handheld()
    {
        process_.terminate();
        if (!process_.waitForFinished(kHangBoundMs))
            process_.kill();
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

// How the desktop writes its password answer.
enum class AnswerForm { WithNul, WithoutNul, EightByteCount };

// Builds on encodePassword's layout of a two-byte count, the text and a two-byte NUL. For an
// encoded answer of 12 bytes, WithoutNul writes a count of 8 and then the 8 bytes from offset 2,
// leaving out the last two.
QByteArray passwordAnswer(const QString &password, quint32 key, AnswerForm form)
{
    QByteArray answer = encodePassword(password, key);
    if (form == AnswerForm::WithoutNul)
        return u16Bytes(quint16(answer.size() - 4)) + answer.mid(2, answer.size() - 4);
    // Six zero bytes after the two of the count widen it to eight bytes with the same value, as
    // the low byte comes first.
    if (form == AnswerForm::EightByteCount)
        answer.insert(2, QByteArray(6, '\0'));
    return answer;
}

// The version a remote-access session reports, in the dialect given.
std::optional<VersionRecord> versionOverSession(int fd, Dialect dialect)
{
    Request request;
    request.op = Op::GetVersionEx;
    if (!sendAll(fd, frame(encodeRequest(dialect, request))))
        return std::nullopt;
    // The length is read apart from readWord so that a short read ends here instead of passing the
    // failure word on as a length.
    const QByteArray header = readExactly(fd, 4);
    if (header.size() != 4)
        return std::nullopt;
    const DecodedReply reply = decodeReply(dialect, request, readExactly(fd, link::readU32(header, 0)));
    return reply.outcome == DecodedReply::Outcome::Ok ? reply.reply.version : std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(AnswerForm)

class test_handheld_emulator : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the _data slot first, then the slot of the same name once for each row.
    void newerHandheld_data();
    void newerHandheld();
    void olderHandheld_data();
    void olderHandheld();
};

// The rows without a password vary the version, which decides the dialect: 5.1 goes with Rapi2,
// 6.0 with Rapi1. The locked rows keep version and password fixed and vary only the form of the
// answer, so a failure there points at the form.
void test_handheld_emulator::newerHandheld_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<AnswerForm>("form");
    QTest::addColumn<QString>("os");
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("not locked, Windows Mobile 5") << QString() << AnswerForm::WithNul << u"5.1"_s << Dialect::Rapi2;
    QTest::newRow("not locked, CE 6.0") << QString() << AnswerForm::WithNul << u"6.0"_s << Dialect::Rapi1;
    QTest::newRow("answer with its NUL") << u"par4"_s << AnswerForm::WithNul << u"5.2"_s << Dialect::Rapi2;
    QTest::newRow("answer without its NUL") << u"par4"_s << AnswerForm::WithoutNul << u"5.2"_s << Dialect::Rapi2;
    QTest::newRow("count written as 8 bytes") << u"par4"_s << AnswerForm::EightByteCount << u"5.2"_s << Dialect::Rapi2;
}

// Prompt, handshake, info record, password, then a session: the version it reports
// is the info record's.
void test_handheld_emulator::newerHandheld()
{
    QFETCH(QString, password);
    QFETCH(AnswerForm, form);
    QFETCH(QString, os);
    QFETCH(Dialect, dialect);
    QTemporaryDir folder;
    // Listens before the handheld starts, because the port goes on its command line and a
    // connection made early then waits in the backlog.
    const int control = listener();
    QVERIFY(control >= 0);
    const quint16 promptPort = freePort(SOCK_DGRAM);
    const bool locked = !password.isEmpty();
    QStringList arguments = {u"--kind"_s,         u"newer"_s,
                             u"--folder"_s,       folder.path(),
                             u"--name"_s,         u"Emu"_s,
                             u"--desktop-host"_s, u"127.0.0.1"_s,
                             u"--bind-host"_s,    u"127.0.0.1"_s,
                             u"--control-port"_s, QString::number(portOf(control)),
                             u"--prompt-port"_s,  QString::number(promptPort),
                             u"--os"_s,           os};
    if (locked)
        arguments << u"--password"_s << password;
    Handheld handheld(arguments);
    QVERIFY(handheld.running());

    // Prompted until it connects: it may not yet listen for the prompt.
    const int prompter = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in promptTo = loopback(promptPort);
    int fd = -1;
    // Each pass sends one prompt and waits up to 100 ms for a connection, so at most 600 passes
    // are made before the test gives up.
    for (int waited = 0; fd < 0 && waited < kHangBoundMs; waited += 100) {
        ::sendto(prompter, &kPromptByte, 1, 0, reinterpret_cast<const sockaddr *>(&promptTo), sizeof promptTo);
        fd = acceptWithin(control, 100);
    }
    ::close(prompter);
    QVERIFY(fd >= 0);

    QCOMPARE(readWord(fd), ControlWord::Hello);
    QVERIFY(sendAll(fd, helloReply()));
    QCOMPARE(readWord(fd), ControlWord::Query);
    QVERIFY(sendAll(fd, queryReply()));
    QCOMPARE(readWord(fd), ControlWord::InfoFollows);
    // The inner readWord takes the record's length, which stands between the InfoFollows word and
    // the record itself.
    const std::optional<DeviceInfo> info = decodeInfoRecord(readExactly(fd, readWord(fd)));
    QVERIFY(info);
    QCOMPARE(QStringLiteral("%1.%2").arg(info->osMajor).arg(info->osMinor), os);
    // The desktop picks the session's dialect from the version in the info record, so that choice
    // must agree with the dialect the row uses below.
    QCOMPARE(dialectForNewerDevice(info->osMajor, info->osMinor), dialect);
    QCOMPARE(info->passwordKey != kNoPassword, locked);
    if (locked) {
        // A wrong password goes first, in the plain form so that only the password can be at
        // fault. The handheld answers 0 and must keep the connection and the key, since the right
        // answer follows on both.
        QVERIFY(sendAll(fd, passwordAnswer(password + u"x"_s, info->passwordKey, AnswerForm::WithNul)));
        QCOMPARE(readExactly(fd, 2), u16Bytes(0));
        QVERIFY(sendAll(fd, passwordAnswer(password, info->passwordKey, form)));
        QCOMPARE(readExactly(fd, 2), u16Bytes(1));
    }

    // The handheld answers a session request by connecting once more to the control listener and
    // sending the requested number, here 7, as its first word. That word must be read before the
    // first call, or it would be taken for a reply's length.
    QVERIFY(sendAll(fd, sessionRequest(7)));
    const int session = acceptWithin(control, kHangBoundMs);
    QVERIFY(session >= 0);
    QCOMPARE(readWord(session), 7u);
    const std::optional<VersionRecord> version = versionOverSession(session, dialect);
    QVERIFY(version);
    QCOMPARE(version->major, info->osMajor);
    QCOMPARE(version->minor, info->osMinor);
    ::close(session);
    ::close(fd);
    ::close(control);
}

void test_handheld_emulator::olderHandheld_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<AnswerForm>("form");
    QTest::newRow("not locked") << QString() << AnswerForm::WithNul;
    QTest::newRow("locked") << u"eagle"_s << AnswerForm::WithNul;
    QTest::newRow("locked, count written as 8 bytes") << u"eagle"_s << AnswerForm::EightByteCount;
}

// The legacy link: its info record carries --os and a build, and the version of the
// desktop's session to the handheld's own port is the same.
void test_handheld_emulator::olderHandheld()
{
    QFETCH(QString, password);
    QFETCH(AnswerForm, form);
    QTemporaryDir folder;
    const int legacy = listener();
    QVERIFY(legacy >= 0);
    // A TCP port, because on this link the handheld listens for the session and the desktop
    // connects.
    const quint16 rapiPort = freePort(SOCK_STREAM);
    QStringList arguments = {u"--kind"_s,
                             u"older"_s,
                             u"--folder"_s,
                             folder.path(),
                             u"--name"_s,
                             u"Old"_s,
                             u"--desktop-host"_s,
                             u"127.0.0.1"_s,
                             u"--bind-host"_s,
                             u"127.0.0.1"_s,
                             u"--legacy-port"_s,
                             QString::number(portOf(legacy)),
                             u"--device-rapi-port"_s,
                             QString::number(rapiPort),
                             u"--os"_s,
                             u"4.21"_s};
    if (!password.isEmpty())
        arguments << u"--password"_s << password;
    Handheld handheld(arguments);
    QVERIFY(handheld.running());
    const int fd = acceptWithin(legacy, kHangBoundMs);
    QVERIFY(fd >= 0);

    std::optional<quint32> key;
    std::optional<LegacyInfo> info;
    // Reads header words until the info record has come. Empty headers are passed over, and a
    // challenge, if there is one, is noted on the way; the key stays unset on a handheld without a
    // password.
    while (!info) {
        const quint32 header = readWord(fd);
        switch (classifyLegacyHeader(header)) {
        case LegacyHeader::Empty:
            break;
        case LegacyHeader::Challenge:
            // The key is the low byte of the challenge header alone.
            key = header & 0xFF;
            break;
        case LegacyHeader::InfoRecord:
            // Here the header is itself the record's length, so no separate length word follows as
            // on the newer link.
            info = decodeLegacyInfoRecord(readExactly(fd, header));
            QVERIFY(info);
            break;
        default:
            QFAIL(qPrintable(u"header 0x%1"_s.arg(header, 0, 16)));
        }
    }
    QCOMPARE(info->osMajor, quint8(4));
    // The part after the dot is one number: "4.21" gives minor 21, not 2 and 1.
    QCOMPARE(info->osMinor, quint8(21));
    QVERIFY(info->build != 0);
    QCOMPARE(key.has_value(), !password.isEmpty());
    if (key) {
        QVERIFY(sendAll(fd, passwordAnswer(password, *key, form)));
        QCOMPARE(readExactly(fd, 2), u16Bytes(1));
    }

    const int session = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(rapiPort);
    QCOMPARE(::connect(session, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    // The session has its own password check with the same key, and here the handheld accepts with
    // a single byte rather than the two-byte word of the legacy connection.
    if (key) {
        QVERIFY(sendAll(session, passwordAnswer(password, *key, form)));
        QCOMPARE(readExactly(session, 1), QByteArray(1, '\1'));
    }
    // This link's session is always spoken in Rapi1; no version decides it.
    const std::optional<VersionRecord> version = versionOverSession(session, Dialect::Rapi1);
    QVERIFY(version);
    QCOMPARE(version->major, 4u);
    QCOMPARE(version->minor, 21u);
    QCOMPARE(version->build, quint32(info->build));
    ::close(session);
    ::close(fd);
    ::close(legacy);
}

QTEST_GUILESS_MAIN(test_handheld_emulator)
#include "test_handheld_emulator.moc"
