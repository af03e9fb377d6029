// As on a real cable: the handheld at 169.254.2.1 and the desktop at 169.254.2.2 in
// network namespaces of their own joined by a veth pair, corvane-linkd on the real
// ports 990 and 5679 with the UDP prompt; and two such cables on one PC, a daemon on
// each. Needs root; skipped otherwise.
#include "rapi/LinkClient.h"
#include "rapi/LinkdCables.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace rapi;
using namespace Qt::Literals::StringLiterals;

namespace {

// An upper bound on each wait, not an expected duration: a wait ends as soon as its condition
// holds, so a passing run is not slowed by the large value.
constexpr int kHangBoundMs = 60000;

// Runs one ip command to its end. A program that cannot start, a timeout, a crash and a non-zero
// exit code each give false, so callers can chain steps with && and stop at the first failure.
bool ip(const QStringList &arguments)
{
    QProcess command;
    command.start(QStringLiteral("ip"), arguments);
    return command.waitForFinished(kHangBoundMs) && command.exitStatus() == QProcess::NormalExit
        && command.exitCode() == 0;
}

// The desktop's network namespace and, for every cable, a handheld's namespace joined
// to it by a veth pair. As on a real PC, every cable has the same addresses: the
// desktop 169.254.2.2 on its end, the handheld 169.254.2.1 on the other.
class Pc {
public:
    Pc()
        : desktop_(QStringLiteral("cvdesk%1").arg(::getpid()))
    {
    }
    // Also clears up a half-laid set of cables. Results are ignored because a namespace that was
    // not made has nothing to delete. The veth pairs need no deletion of their own: a pair
    // disappears with the namespace that holds one of its ends.
    ~Pc()
    {
        ip({QStringLiteral("netns"), QStringLiteral("del"), desktop_});
        for (const QString &handheld : std::as_const(handhelds_))
            ip({QStringLiteral("netns"), QStringLiteral("del"), handheld});
    }

    // A new network namespace starts with its loopback interface down, so it is brought up here.
    bool layDesktop()
    {
        return ip({u"netns"_s, u"add"_s, desktop_}) && ip({u"-n"_s, desktop_, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
    }

    // One more cable; its desktop end's interface name, or nothing.
    std::optional<QString> addCable()
    {
        // Linux allows 15 characters in an interface name, so the process id is cut to five
        // digits. With process id 123456 the first cable's tag is 23456a and its ends are
        // cvd23456a and cvh23456a, nine characters each; the second cable gets the letter b.
        const QString tag
            = QStringLiteral("%1%2").arg(::getpid() % 100000).arg(QChar(char16_t(u'a' + handhelds_.size())));
        const QString handheld = QStringLiteral("cvhand%1").arg(tag);
        const QString desktopEnd = QStringLiteral("cvd%1").arg(tag);
        const QString handheldEnd = QStringLiteral("cvh%1").arg(tag);
        // Recorded before any command runs, so that the destructor deletes this namespace even if
        // a later step fails.
        handhelds_.append(handheld);
        // The order matters. The pair is made in the test's own namespace and each end is then
        // moved; a move takes an interface down and drops its addresses, so addresses and the up
        // state are set afterwards, inside the target namespaces.
        const bool laid = ip({u"netns"_s, u"add"_s, handheld})
            && ip({u"link"_s, u"add"_s, desktopEnd, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, handheldEnd})
            && ip({u"link"_s, u"set"_s, desktopEnd, u"netns"_s, desktop_})
            && ip({u"link"_s, u"set"_s, handheldEnd, u"netns"_s, handheld})
            && ip({u"-n"_s, desktop_, u"addr"_s, u"add"_s, u"169.254.2.2/24"_s, u"dev"_s, desktopEnd})
            && ip({u"-n"_s, handheld, u"addr"_s, u"add"_s, u"169.254.2.1/24"_s, u"dev"_s, handheldEnd})
            && ip({u"-n"_s, desktop_, u"link"_s, u"set"_s, desktopEnd, u"up"_s})
            && ip({u"-n"_s, handheld, u"link"_s, u"set"_s, handheldEnd, u"up"_s})
            && ip({u"-n"_s, handheld, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
        return laid ? std::optional<QString>(desktopEnd) : std::nullopt;
    }

    void startOnDesktop(QProcess &process, const QString &program, const QStringList &arguments)
    {
        startIn(process, desktop_, program, arguments);
    }
    void startOnHandheld(qsizetype cable, QProcess &process, const QString &program, const QStringList &arguments)
    {
        startIn(process, handhelds_.value(cable), program, arguments);
    }

private:
    // The ip tool enters the namespace and then replaces itself with the program, so signals sent
    // through the QProcess reach the program itself. A successful waitForStarted() proves just
    // that ip was started; the callers look for output or a listing to know that the program runs.
    static void startIn(QProcess &process, const QString &space, const QString &program, const QStringList &arguments)
    {
        process.start(QStringLiteral("ip"), QStringList{u"netns"_s, u"exec"_s, space, program} + arguments);
    }

    QString desktop_;
    QStringList handhelds_;
};

// Asks for an orderly exit first and kills the process if it has not ended within the bound.
void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(kHangBoundMs))
        process.kill();
}

// A query that fails counts as an empty list, so a polling caller simply asks again until its time
// is up.
std::optional<linkproto::HandheldEntry> listed(const LinkClient &client, const QString &stableName)
{
    QString error;
    for (const auto &entry : client.list(&error).value_or(QList<linkproto::HandheldEntry>())) {
        if (entry.stableName == stableName)
            return entry;
    }
    return std::nullopt;
}

// The addresses are the same for each cable; the namespace in which the helper is started decides
// which cable they belong to.
QStringList handheldArguments(const QString &kind, const QString &name)
{
    return {u"--kind"_s,     kind, u"--name"_s, name, u"--desktop-host"_s, u"169.254.2.2"_s, u"--bind-host"_s,
            u"169.254.2.1"_s};
}

// What comes back on a session of a handheld that echoes; the session is closed.
QByteArray echoed(int fd, const QByteArray &bytes)
{
    QByteArray back;
    // With MSG_NOSIGNAL a session the peer has already closed gives an error here instead of a
    // SIGPIPE that would end the whole test run. A partial send is treated as a failure and
    // returns nothing.
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        // A stream may hand the echo back in pieces, so reading goes on until as many bytes have
        // come as were sent. A timeout, an error or a closed session ends the loop early, and the
        // caller's comparison then shows the shortened answer.
        while (back.size() < bytes.size()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kHangBoundMs) <= 0)
                break;
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            back.append(buffer, n);
        }
    }
    ::close(fd);
    return back;
}

// Returns each listed name, so that a test can compare the whole list and notice a handheld that
// does not belong there.
QStringList namesOn(const LinkClient &client)
{
    QString error;
    QStringList names;
    for (const auto &entry : client.list(&error).value_or(QList<linkproto::HandheldEntry>()))
        names.append(entry.stableName);
    return names;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and the suffix _data. Both
// tests build their namespaces anew for each row.
class test_linkd_netns : public QObject {
    Q_OBJECT

private slots:
    void onARealCable_data();
    void onARealCable();
    void twoCablesOnOnePc_data();
    void twoCablesOnOnePc();
};

void test_linkd_netns::onARealCable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("newer, prompted over UDP") << QStringLiteral("newer") << Dialect::Rapi2;
    QTest::newRow("older") << QStringLiteral("older") << Dialect::Rapi1;
}

void test_linkd_netns::onARealCable()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make network namespaces and a veth pair");
    QFETCH(QString, kind);
    QFETCH(Dialect, dialect);
    // Declared before the processes so that it is destroyed after them: on an early return from a
    // failed check, QProcess first kills what still runs, then the namespaces are deleted.
    Pc pc;
    if (!pc.layDesktop() || !pc.addCable())
        QSKIP("network namespaces or veth pairs cannot be made on this machine");

    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("link.sock"));
    QProcess daemon;
    // The real ports and addresses: only the socket and the user to become are the test's.
    pc.startOnDesktop(daemon, QStringLiteral(LINKD_BINARY), {u"--socket"_s, socketPath, u"--user"_s, u"nobody"_s});
    QVERIFY(daemon.waitForStarted(kHangBoundMs));
    // The handheld must not start before the daemon has reported its ports, so the first output
    // line is awaited. If none comes, the daemon's error output becomes the failure message.
    QVERIFY2(daemon.waitForReadyRead(kHangBoundMs), daemon.readAllStandardError().constData());
    QVERIFY(daemon.readLine().contains("control port 990 legacy port 5679"));

    QProcess handheld;
    pc.startOnHandheld(0, handheld, QStringLiteral(DEVICE_HELPER_BINARY), handheldArguments(kind, u"Cable"_s));
    QVERIFY(handheld.waitForStarted(kHangBoundMs));

    // The client stays in the test's own namespace. It finds the daemon by a path in the file
    // system, which network namespaces do not separate.
    const LinkClient client(socketPath);
    // The handheld connects in its own time, so the list is polled. The name is the one given to
    // the helper, with usb: in front.
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, u"usb:Cable"_s).has_value(), kHangBoundMs);
    QCOMPARE(listed(client, u"usb:Cable"_s)->dialect, dialect);
    quint32 lastError = 0;
    QString error;
    const auto session = client.open(u"usb:Cable"_s, lastError, &error);
    QVERIFY2(session, qPrintable(error));
    const QByteArray bytes = QByteArrayLiteral("over the cable");
    QCOMPARE(echoed(session->fd, bytes), bytes);

    // The daemon keeps running while the handheld stops, so the entry has to vanish because the
    // daemon noticed the loss.
    stop(handheld);
    QTRY_VERIFY_WITH_TIMEOUT(!listed(client, u"usb:Cable"_s).has_value(), kHangBoundMs);
    stop(daemon);
}

void test_linkd_netns::twoCablesOnOnePc_data()
{
    QTest::addColumn<QStringList>("kinds");
    // Each list gives one handheld per cable, in the order the cables are laid. The mixed pair is
    // tried both ways round so that neither kind is tied to the first cable.
    QTest::newRow("two newer handhelds, each prompted on its cable") << QStringList{u"newer"_s, u"newer"_s};
    QTest::newRow("a newer handheld, then an older one") << QStringList{u"newer"_s, u"older"_s};
    QTest::newRow("an older handheld, then a newer one") << QStringList{u"older"_s, u"newer"_s};
}

// Two handhelds on two cables of one PC, both at 169.254.2.1 with the desktop at
// 169.254.2.2 on either cable: a daemon per cable, tied to its cable's interface, on
// the same real ports as the other. Each prompts, hears and reaches only its own
// handheld (an older one takes its sessions on its own port, which only the right
// cable leads to).
void test_linkd_netns::twoCablesOnOnePc()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make network namespaces and veth pairs");
    QFETCH(QStringList, kinds);
    Pc pc;
    QStringList interfaces;
    if (!pc.layDesktop())
        QSKIP("network namespaces or veth pairs cannot be made on this machine");
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const std::optional<QString> cable = pc.addCable();
        if (!cable)
            QSKIP("network namespaces or veth pairs cannot be made on this machine");
        interfaces.append(*cable);
    }

    QTemporaryDir runtime;
    // QProcess can be neither copied nor moved, so the vectors hold pointers. Like the processes
    // in the other test they are declared after pc and end before it.
    std::vector<std::unique_ptr<QProcess>> daemons;
    std::vector<std::unique_ptr<QProcess>> handhelds;
    QStringList sockets;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        sockets.append(runtime.filePath(interfaces[i] + u".sock"_s));
        daemons.push_back(std::make_unique<QProcess>());
        QProcess &daemon = *daemons.back();
        pc.startOnDesktop(daemon, QStringLiteral(LINKD_BINARY),
                          {u"--interface"_s, interfaces[i], u"--socket"_s, sockets[i], u"--user"_s, u"nobody"_s});
        QVERIFY(daemon.waitForStarted(kHangBoundMs));
        QVERIFY2(daemon.waitForReadyRead(kHangBoundMs), daemon.readAllStandardError().constData());
        const QByteArray line = daemon.readLine();
        QVERIFY2(line.contains("169.254.2.2%" + interfaces[i].toLatin1() + " control port 990 legacy port 5679"),
                 line.constData());
    }
    // Handhelds start once both daemons are up; otherwise a handheld could not show that it picks
    // the right one of two. Their names differ, CableA and CableB, because their addresses do not.
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        handhelds.push_back(std::make_unique<QProcess>());
        pc.startOnHandheld(i, *handhelds.back(), QStringLiteral(DEVICE_HELPER_BINARY),
                           handheldArguments(kinds[i], u"Cable"_s + QChar(char16_t(u'A' + i))));
        QVERIFY(handhelds.back()->waitForStarted(kHangBoundMs));
    }

    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const LinkClient client(sockets[i]);
        const QString name = u"usb:Cable"_s + QChar(char16_t(u'A' + i));
        QTRY_VERIFY_WITH_TIMEOUT(listed(client, name).has_value(), kHangBoundMs);
        // Comparing the whole list also proves that the other cable's handheld does not appear at
        // this daemon.
        QCOMPARE(namesOn(client), QStringList{name});
        quint32 lastError = 0;
        QString error;
        const auto session = client.open(name, lastError, &error);
        QVERIFY2(session, qPrintable(error));
        const QByteArray bytes = "to " + name.toLatin1();
        QCOMPARE(echoed(session->fd, bytes), bytes);
    }
    QStringList names;
    // Asks across both sockets at once; the names must come back in the order of the sockets, each
    // handheld once.
    for (const CableHandheld &handheld : handheldsOnCables(sockets, {}))
        names.append(handheld.name);
    QCOMPARE(names, (QStringList{u"usb:CableA"_s, u"usb:CableB"_s}));

    for (auto &handheld : handhelds)
        stop(*handheld);
    for (auto &daemon : daemons)
        stop(*daemon);
}

// The polling macros need an event loop but no display, hence a main with a core application.
QTEST_GUILESS_MAIN(test_linkd_netns)
#include "test_linkd_netns.moc"
