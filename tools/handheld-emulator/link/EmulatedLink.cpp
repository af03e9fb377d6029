/*
 * Plays the handheld's end of the desktop link, from first contact to open sessions.
 * runEmulatedDevice() parses the options, binds the listening socket and calls run(), which
 * follows one of two flows. In the newer one a prompt datagram makes the device connect out, pass
 * a handshake and password check, and open one more outgoing connection for each session request.
 * In the older one it connects out at once, sends its info record, then takes sessions on its own
 * listener while it answers pings. Finished sockets go to the session handler, which owns them
 * from then on.
 */
#include "EmulatedLink.h"

#include "base/UniqueFd.h"
#include "rapi/LinkHandshake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emulator::link {

using namespace rapi::link;
using rapi::Dialect;

namespace {

// Waits for incoming bytes are cut into slices of this length, so a stop request is seen after
// about 20 ms even when the peer is silent.
constexpr int kPollMs = 20;
// How long the handheld waits for the rest of a message once it has begun.
constexpr int kMessageTimeoutMs = 30000;
// Bounds what a peer can make the handheld wait for and store; a larger count breaks off the
// exchange.
constexpr quint16 kMaxPasswordAnswerBytes = 1024;
// The zero bytes that follow the count when it is written as 8 bytes.
constexpr qsizetype kWideCountPadding = 6;

using Fd = base::UniqueFd;

std::optional<sockaddr_in> ipv4Address(const QString &host, quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton takes dotted addresses only, so a host name such as "localhost" is refused and no
    // lookup is made.
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

// Tells which port the system chose when a socket was bound to port 0; 0 means that it could not
// be read.
quint16 localPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int boundSocket(int type, const QString &host, quint16 port, QString *error)
{
    const auto address = ipv4Address(host, port);
    if (!address) {
        *error = QStringLiteral("not an IPv4 address: ") + host;
        return -1;
    }
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    // Has to be set before bind to have an effect: it lets a restarted emulator take its port
    // again while old connections still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        *error
            = QStringLiteral("cannot bind %1:%2: %3").arg(host).arg(port).arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    // The caller gets a bare descriptor and has to close it or wrap it again.
    return fd.release();
}

// A TCP connection from the handheld's own address to the desktop.
int connectToDesktop(const QString &bindHost, const QString &desktopHost, quint16 port, QString *error)
{
    const auto desktop = ipv4Address(desktopHost, port);
    if (!desktop) {
        *error = QStringLiteral("not an IPv4 address: ") + desktopHost;
        return -1;
    }
    // Port 0 leaves the source port to the system while the address stays bindHost, so several
    // connections to the desktop can be open side by side.
    Fd fd(boundSocket(SOCK_STREAM, bindHost, 0, error));
    if (fd.get() < 0)
        return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&*desktop), sizeof *desktop) != 0) {
        *error = QStringLiteral("cannot connect to %1:%2: %3")
                     .arg(desktopHost)
                     .arg(port)
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    // The handshake is made of small messages that each wait for a reply; without this option the
    // system may hold a short one back until earlier data is acknowledged.
    const int yes = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd.release();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // A send may take only part of the bytes, so the loop goes on from the first unsent one.
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Stopped is kept apart from Failed because waitForPrompt() sets an error text only for a real
// failure.
enum class Wait { Ready, Stopped, TimedOut, Failed };

Wait waitReadable(int fd, const std::atomic<bool> &stop, int timeoutMs)
{
    // Time is counted in slices, not by a clock: 30000 ms are 1500 polls of 20 ms, and an
    // interrupted poll counts as a full slice. A negative limit waits until data or stop comes. A
    // hangup also makes the socket ready, and the read that follows finds the end of the stream.
    for (int waited = 0; timeoutMs < 0 || waited < timeoutMs; waited += kPollMs) {
        if (stop.load())
            return Wait::Stopped;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready > 0)
            return Wait::Ready;
        if (ready < 0 && errno != EINTR)
            return Wait::Failed;
    }
    return Wait::TimedOut;
}

// Exactly `count` bytes, or nothing when the peer closes, the time runs out or `stop` is set.
// The first byte may be waited for without limit (firstByteTimeoutMs -1).
std::optional<QByteArray> readExact(int fd, qsizetype count, const std::atomic<bool> &stop,
                                    int firstByteTimeoutMs = kMessageTimeoutMs)
{
    // A count of 0 gives an empty array without touching the socket, which checkPasswordAnswer()
    // relies on when nothing is left to read.
    QByteArray bytes(count, '\0');
    qsizetype done = 0;
    while (done < count) {
        // The first-byte limit holds only until something has arrived. After that the limit of 30
        // seconds starts anew with each piece, so it bounds the gaps and not the whole message.
        if (waitReadable(fd, stop, done == 0 ? firstByteTimeoutMs : kMessageTimeoutMs) != Wait::Ready)
            return std::nullopt;
        const ssize_t n = ::recv(fd, bytes.data() + done, size_t(count - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}

std::optional<quint32> readWord(int fd, const std::atomic<bool> &stop, int firstByteTimeoutMs = kMessageTimeoutMs)
{
    const auto bytes = readExact(fd, 4, stop, firstByteTimeoutMs);
    if (!bytes)
        return std::nullopt;
    return readU32(*bytes, 0);
}

bool expectWords(int fd, const QByteArray &expected, const std::atomic<bool> &stop)
{
    // Reads just as many bytes as are expected, so whatever the desktop sends behind them stays
    // for the next read.
    const auto bytes = readExact(fd, expected.size(), stop);
    return bytes && *bytes == expected;
}

std::optional<quint16> portArgument(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Checked before the cast, which would turn 65536 into port 0.
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<DeviceOptions> parseDeviceOptions(const QStringList &arguments, QString *error, QStringList *unused)
{
    DeviceOptions options;
    bool osGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &flag = arguments[i];
        if (flag == QStringLiteral("--no-ping-echo")) {
            options.answerPings = false;
            continue;
        }
        // A flag that takes a value must be in this list and have its own branch below. One
        // missing here is treated as unknown; one listed without a branch falls through to the
        // last case and is stored as deviceRapiPort.
        static const QStringList valued = {QStringLiteral("--kind"),
                                           QStringLiteral("--name"),
                                           QStringLiteral("--password"),
                                           QStringLiteral("--desktop-host"),
                                           QStringLiteral("--bind-host"),
                                           QStringLiteral("--control-port"),
                                           QStringLiteral("--legacy-port"),
                                           QStringLiteral("--prompt-port"),
                                           QStringLiteral("--device-rapi-port"),
                                           QStringLiteral("--os")};
        // Only the flag itself is set aside, so for an unknown "--x 5" the "5" comes round as the
        // next argument and is set aside too, in order. Without an `unused` list both are dropped
        // silently.
        if (!valued.contains(flag)) {
            if (unused)
                unused->append(flag);
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = flag + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        // Stepping i here keeps the value from being read as a flag, even when it starts with
        // "--".
        const QString value = arguments[++i];
        if (flag == QStringLiteral("--kind")) {
            if (value == QStringLiteral("newer"))
                options.kind = DeviceKind::Newer;
            else if (value == QStringLiteral("older"))
                options.kind = DeviceKind::Older;
            else {
                *error = QStringLiteral("--kind is newer or older");
                return std::nullopt;
            }
        } else if (flag == QStringLiteral("--name")) {
            options.name = value;
        } else if (flag == QStringLiteral("--password")) {
            options.password = value;
        } else if (flag == QStringLiteral("--desktop-host")) {
            options.desktopHost = value;
        } else if (flag == QStringLiteral("--bind-host")) {
            options.bindHost = value;
        } else if (flag == QStringLiteral("--os")) {
            const QStringList parts = value.split(QChar(u'.'));
            bool okMajor = false, okMinor = false;
            // "5.2" gives two parts; "5" or "5.2.1" skips the conversion, both flags stay false,
            // and the option is refused.
            if (parts.size() == 2) {
                options.osMajor = parts[0].toUInt(&okMajor);
                options.osMinor = parts[1].toUInt(&okMinor);
            }
            if (!okMajor || !okMinor) {
                *error = QStringLiteral("--os is MAJOR.MINOR");
                return std::nullopt;
            }
            osGiven = true;
        } else {
            const auto port = portArgument(value);
            if (!port) {
                *error = flag + QStringLiteral(" is a port number");
                return std::nullopt;
            }
            if (flag == QStringLiteral("--control-port"))
                options.controlPort = *port;
            else if (flag == QStringLiteral("--legacy-port"))
                options.legacyPort = *port;
            else if (flag == QStringLiteral("--prompt-port"))
                options.promptPort = *port;
            else
                options.deviceRapiPort = *port;
        }
    }
    // Counted in UTF-16 units, as QString::size() does, so a character outside the basic plane
    // counts as two.
    if (options.name.size() > qsizetype(kMaxNameUnits)) {
        *error = QStringLiteral("--name holds at most %1 characters").arg(kMaxNameUnits);
        return std::nullopt;
    }
    // Decided after the loop so that the order of the arguments does not matter: "--os 5.0 --kind
    // older" keeps 5.0, and "--kind older" alone gives 4.20.
    if (!osGiven && options.kind == DeviceKind::Older) {
        options.osMajor = 4;
        options.osMinor = 20;
    }
    return options;
}

EmulatedDevice::EmulatedDevice(DeviceOptions options, SessionHandler onSession)
    : options_(std::move(options))
    , onSession_(std::move(onSession))
{
}

// Closes just the listening sockets; session sockets were released to the handler and are not
// known here.
EmulatedDevice::~EmulatedDevice()
{
    if (promptSocket_ >= 0)
        ::close(promptSocket_);
    if (rapiListener_ >= 0)
        ::close(rapiListener_);
}

bool EmulatedDevice::bindListeners(QString *error)
{
    // Each kind opens a single socket: the newer one waits for prompt datagrams, the older one for
    // session connections. The bound port is read back because the options may ask for port 0.
    if (options_.kind == DeviceKind::Newer) {
        promptSocket_ = boundSocket(SOCK_DGRAM, options_.bindHost, options_.promptPort, error);
        boundPromptPort_ = promptSocket_ >= 0 ? localPort(promptSocket_) : 0;
        return promptSocket_ >= 0;
    }
    rapiListener_ = boundSocket(SOCK_STREAM, options_.bindHost, options_.deviceRapiPort, error);
    if (rapiListener_ < 0 || ::listen(rapiListener_, 8) != 0)
        return false;
    boundRapiPort_ = localPort(rapiListener_);
    return true;
}

// Connections read these ports from the options when they are made, without a lock, so they have
// to be set before run().
void EmulatedDevice::setDesktopPorts(quint16 controlPort, quint16 legacyPort)
{
    options_.controlPort = controlPort;
    options_.legacyPort = legacyPort;
}

bool EmulatedDevice::run(const std::atomic<bool> &stop, QString *error)
{
    // The listeners may be bound ahead of run(), so that their ports are known before the desktop
    // starts; they are then kept and not bound again.
    if (promptSocket_ < 0 && rapiListener_ < 0 && !bindListeners(error))
        return false;
    return options_.kind == DeviceKind::Newer ? runNewer(stop, error) : runOlder(stop, error);
}

bool EmulatedDevice::waitForPrompt(const std::atomic<bool> &stop, QString *error)
{
    for (;;) {
        const Wait wait = waitReadable(promptSocket_, stop, -1);
        // The error stays untouched on a stop, which is how runNewer() tells a stop from a failed
        // port.
        if (wait == Wait::Stopped)
            return false;
        if (wait != Wait::Ready) {
            *error = QStringLiteral("the prompt port failed");
            return false;
        }
        // The buffer is larger than the one byte expected, so a longer datagram gives n > 1 and is
        // ignored. A buffer of one byte would cut it short and let it pass as a prompt.
        char datagram[16];
        const ssize_t n = ::recv(promptSocket_, datagram, sizeof datagram, 0);
        if (n == 1 && datagram[0] == kPromptByte)
            return true;
    }
}

// The answer is a u16 byte count and the masked text. One desktop daemon writes the
// count as 8 bytes (the count, then six zero bytes); the handheld takes that too, as
// masked text never starts with six zero bytes.
bool EmulatedDevice::checkPasswordAnswer(int fd, quint32 key, const std::atomic<bool> &stop, bool *accepted)
{
    // The return value tells whether an answer could be read at all; whether it was right goes
    // into *accepted. The wait for the first byte has no limit.
    const auto count = readExact(fd, 2, stop, -1);
    if (!count)
        return false;
    const quint16 size = readU16(*count, 0);
    if (size > kMaxPasswordAnswerBytes)
        return false;
    // Reads no further than the short form reaches: with a count of 4 only 4 bytes follow, and
    // waiting for 6 would hang until the time runs out.
    const qsizetype head = std::min<qsizetype>(size, kWideCountPadding);
    auto masked = readExact(fd, head, stop);
    if (!masked)
        return false;
    // With the wide count and a size of 10, all six zeros are in `head` and 10 bytes of text
    // follow. With a size of 4, `head` holds four zeros, two more are read and checked, then the 4
    // bytes of text. A size of 0 skips this branch.
    if (head > 0 && *masked == QByteArray(head, '\0')) {
        const auto restOfCount = readExact(fd, kWideCountPadding - head, stop);
        if (!restOfCount || *restOfCount != QByteArray(kWideCountPadding - head, '\0'))
            return false;
        masked = readExact(fd, size, stop);
    } else {
        // In the short form `head` is already the start of the text: of 10 bytes, 6 are here and 4
        // are still to come.
        const auto rest = readExact(fd, size - head, stop);
        masked = rest ? std::optional<QByteArray>(*masked + *rest) : std::nullopt;
    }
    if (!masked)
        return false;
    // Text that cannot be decoded counts as a wrong password and not as a broken link, so the
    // desktop still gets its verdict.
    const auto password = decodePassword(*masked, key);
    *accepted = password && *password == options_.password;
    return true;
}

bool EmulatedDevice::runNewer(const std::atomic<bool> &stop, QString *error)
{
    // A handheld answers every prompt until a handshake goes through: a desktop that
    // broke one off (busy with other connections) prompts again, and is answered.
    for (;;) {
        // A false with an empty error means stop and makes run() succeed, so the caller has to
        // pass in an empty error text.
        if (!waitForPrompt(stop, error))
            return error->isEmpty();
        // A failed connect ends the run, unlike a handshake that breaks off, which leads back to
        // waiting for a prompt.
        Fd control(connectToDesktop(options_.bindHost, options_.desktopHost, options_.controlPort, error));
        if (control.get() < 0)
            return false;
        const std::optional<bool> linked = handshakeNewer(control.get(), stop);
        // Tested before the result, because a stop during the password check makes the handshake
        // return false, which would end the run as a failure.
        if (stop)
            return true;
        // No value means that the handshake broke off, so the next prompt is awaited; false means
        // that the password exchange broke off, and ends the run.
        if (!linked)
            continue;
        return *linked && serveNewerLink(control.get(), stop, error);
    }
}

std::optional<bool> EmulatedDevice::handshakeNewer(int control, const std::atomic<bool> &stop)
{
    DeviceInfo info;
    info.osMajor = options_.osMajor;
    info.osMinor = options_.osMinor;
    info.name = options_.name;
    info.cpuType = 2577;
    // The length is given because the text carries zero bytes: 8 letters and 2 zeros make 10,
    // while a plain C string would end at the first zero.
    info.platform = QByteArray("PocketPC\0\0", 10);
    info.model = QByteArrayLiteral("Corvane Ride");
    // The key told to the desktop here is the one that decodes its answers below, so both must
    // come from the same field.
    info.passwordKey = options_.password.isEmpty() ? kNoPassword : kPasswordKey;
    const QByteArray record = encodeInfoRecord(info);

    // The chain keeps the order of the exchange: each word goes out only after the reply to the
    // one before has matched, and the first mismatch stops the rest. The info word, the record's
    // size and the record leave in one write.
    const bool handshake = writeAll(control, u32Bytes(ControlWord::Hello)) && expectWords(control, helloReply(), stop)
        && writeAll(control, u32Bytes(ControlWord::Query)) && expectWords(control, queryReply(), stop)
        && writeAll(control, u32Bytes(ControlWord::InfoFollows) + u32Bytes(quint32(record.size())) + record);
    if (!handshake)
        return std::nullopt;

    // A locked handheld waits for answers until one is right; the desktop decides
    // whether to try again.
    for (bool accepted = options_.password.isEmpty(); !accepted;) {
        // Gives false and not an empty result, so runNewer() does not go back to waiting for a
        // prompt once the info record is out.
        if (!checkPasswordAnswer(control, info.passwordKey, stop, &accepted))
            return false;
        if (!writeAll(control, u16Bytes(accepted ? 1 : 0)))
            return false;
    }
    return true;
}

bool EmulatedDevice::serveNewerLink(int control, const std::atomic<bool> &stop, QString *error)
{
    const Dialect dialect = dialectForNewerDevice(options_.osMajor, options_.osMinor);
    for (;;) {
        // A request is 12 bytes: the session word, the length 4, and 4 bytes that are sent back
        // unchanged as the first bytes of the new connection, which ties it to this request.
        const auto request = readExact(control, 12, stop, -1);
        if (!request)
            return true; // the desktop closed the link, or stop
        if (readU32(*request, 0) != ControlWord::SessionRequest || readU32(*request, 4) != 4) {
            *error = QStringLiteral("unknown control message from the desktop");
            return false;
        }
        Fd session(connectToDesktop(options_.bindHost, options_.desktopHost, options_.controlPort, error));
        if (session.get() < 0 || !writeAll(session.get(), request->sliced(8)))
            return false;
        // The handler runs on this thread, so the next request is not read until it returns; a
        // handler that serves the session within the call holds up the link.
        onSession_(session.release(), dialect);
    }
}

bool EmulatedDevice::serveLegacySession(int listener, const std::atomic<bool> &stop)
{
    // A failed accept or a broken session concerns that one connection, so true is returned and
    // runOlder() goes on.
    Fd session(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (session.get() < 0)
        return true;
    if (!options_.password.isEmpty()) {
        bool accepted = false;
        // On a locked handheld each session has to give the password again, decoded with the low
        // byte of the key, as on the older control link.
        if (!checkPasswordAnswer(session.get(), kPasswordKey & 0xFF, stop, &accepted))
            return true;
        const char reply = accepted ? 1 : 0;
        // The verdict is one byte here, not two as on the control link, and a wrong answer ends
        // this connection after a single try.
        if (!writeAll(session.get(), QByteArray(1, reply)) || !accepted)
            return true;
    }
    onSession_(session.release(), Dialect::Rapi1);
    return true;
}

bool EmulatedDevice::runOlder(const std::atomic<bool> &stop, QString *error)
{
    Fd control(connectToDesktop(options_.bindHost, options_.desktopHost, options_.legacyPort, error));
    if (control.get() < 0)
        return false;

    LegacyInfo info;
    info.osMajor = quint8(options_.osMajor);
    info.osMinor = quint8(options_.osMinor);
    info.build = quint16(options_.osBuild);
    info.cpuType = 2577;
    info.name = options_.name;
    info.platform = QStringLiteral("PocketPC");
    info.model = QStringLiteral("Corvane Ride");
    const QByteArray record = encodeLegacyInfoRecord(info);
    const bool locked = !options_.password.isEmpty();
    // A locked handheld puts the challenge header with the key's low byte in front. The checks
    // further down decode with the same low byte; if the two differed, a right password would be
    // refused. The zero word, the record's size and the record follow in both cases.
    QByteArray hello = locked ? u32Bytes(legacyChallengeHeader(quint8(kPasswordKey & 0xFF))) : QByteArray();
    hello += u32Bytes(0) + u32Bytes(quint32(record.size())) + record;
    if (!writeAll(control.get(), hello))
        return false;

    for (bool accepted = !locked; !accepted;) {
        // A broken exchange is a success only when it was stop that broke it.
        if (!checkPasswordAnswer(control.get(), kPasswordKey & 0xFF, stop, &accepted))
            return stop.load();
        if (!writeAll(control.get(), u16Bytes(accepted ? 1 : 0)))
            return false;
    }

    while (!stop.load()) {
        // The revents start at 0, so an interrupted poll, which reports nothing, leads to no read
        // or accept in this round.
        pollfd watched[2] = {{control.get(), POLLIN, 0}, {rapiListener_, POLLIN, 0}};
        if (::poll(watched, 2, kPollMs) < 0 && errno != EINTR)
            return false;
        // Tests for more than POLLIN: a hangup or an error also gets here, and the read then fails
        // and ends the link.
        if (watched[0].revents) {
            const auto word = readWord(control.get(), stop);
            if (!word)
                return true; // the desktop closed the link
            // Other words are read and ignored. With answerPings off the ping gets no answer, but
            // the link stays up.
            if (*word == kLegacyPing && options_.answerPings && !writeAll(control.get(), u32Bytes(kLegacyPing)))
                return true;
        }
        // Password check and handler run inside this loop, so pings wait until they are done.
        if (watched[1].revents && !serveLegacySession(rapiListener_, stop))
            return false;
    }
    return true;
}

// Returns 2 for bad options, 1 when the link could not be set up or failed, and 0 after a stop or
// when the desktop closed a working link. Blocks until then and calls onSession on the calling
// thread. Unknown arguments are ignored, as no list for them is passed.
int runEmulatedDevice(const QStringList &arguments, const SessionHandler &onSession, const std::atomic<bool> &stop)
{
    QString error;
    const auto options = parseDeviceOptions(arguments, &error);
    if (!options) {
        qWarning("handheld link: %s", qPrintable(error));
        return 2;
    }
    EmulatedDevice device(*options, onSession);
    if (!device.bindListeners(&error) || !device.run(stop, &error)) {
        qWarning("handheld link: %s", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace emulator::link
