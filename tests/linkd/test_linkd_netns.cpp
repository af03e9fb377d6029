// As on a real cable: the handheld at 169.254.2.1 and the desktop at 169.254.2.2 in
// network namespaces of their own joined by a veth pair, corvane-linkd on the real
// ports 990 and 5679 with the UDP prompt. Needs root; skipped otherwise.
#include "device/rapi/LinkClient.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace device::rapi;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kHangBoundMs = 60000;

bool ip(const QStringList &arguments)
{
    QProcess command;
    command.start(QStringLiteral("ip"), arguments);
    return command.waitForFinished(kHangBoundMs) && command.exitStatus() == QProcess::NormalExit
        && command.exitCode() == 0;
}

// Two namespaces, the desktop's and the handheld's, and the cable between them.
class Cable {
public:
    Cable()
        : desktop_(QStringLiteral("cvdesk%1").arg(::getpid()))
        , handheld_(QStringLiteral("cvhand%1").arg(::getpid()))
    {
    }
    ~Cable()
    {
        ip({QStringLiteral("netns"), QStringLiteral("del"), desktop_});
        ip({QStringLiteral("netns"), QStringLiteral("del"), handheld_});
    }

    bool lay()
    {
        const QString desktopEnd = QStringLiteral("cvd%1").arg(::getpid() % 100000);
        const QString handheldEnd = QStringLiteral("cvh%1").arg(::getpid() % 100000);
        return ip({u"netns"_s, u"add"_s, desktop_}) && ip({u"netns"_s, u"add"_s, handheld_})
            && ip({u"link"_s, u"add"_s, desktopEnd, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, handheldEnd})
            && ip({u"link"_s, u"set"_s, desktopEnd, u"netns"_s, desktop_})
            && ip({u"link"_s, u"set"_s, handheldEnd, u"netns"_s, handheld_})
            && ip({u"-n"_s, desktop_, u"addr"_s, u"add"_s, u"169.254.2.2/24"_s, u"dev"_s, desktopEnd})
            && ip({u"-n"_s, handheld_, u"addr"_s, u"add"_s, u"169.254.2.1/24"_s, u"dev"_s, handheldEnd})
            && ip({u"-n"_s, desktop_, u"link"_s, u"set"_s, desktopEnd, u"up"_s})
            && ip({u"-n"_s, handheld_, u"link"_s, u"set"_s, handheldEnd, u"up"_s})
            && ip({u"-n"_s, desktop_, u"link"_s, u"set"_s, u"lo"_s, u"up"_s})
            && ip({u"-n"_s, handheld_, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
    }

    void startIn(QProcess &process, bool onDesktop, const QString &program, const QStringList &arguments)
    {
        process.start(QStringLiteral("ip"),
                      QStringList{u"netns"_s, u"exec"_s, onDesktop ? desktop_ : handheld_, program} + arguments);
    }

private:
    QString desktop_;
    QString handheld_;
};

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(kHangBoundMs))
        process.kill();
}

std::optional<linkproto::HandheldEntry> listed(const LinkClient &client, const QString &stableName)
{
    QString error;
    for (const auto &entry : client.list(&error).value_or(QList<linkproto::HandheldEntry>())) {
        if (entry.stableName == stableName)
            return entry;
    }
    return std::nullopt;
}

} // namespace

class test_linkd_netns : public QObject {
    Q_OBJECT

private slots:
    void onARealCable_data();
    void onARealCable();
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
    Cable cable;
    if (!cable.lay())
        QSKIP("network namespaces or veth pairs cannot be made on this machine");

    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("link.sock"));
    QProcess daemon;
    // The real ports and addresses: only the socket and the user to become are the test's.
    cable.startIn(daemon, true, QStringLiteral(LINKD_BINARY), {u"--socket"_s, socketPath, u"--user"_s, u"nobody"_s});
    QVERIFY(daemon.waitForStarted(kHangBoundMs));
    QVERIFY2(daemon.waitForReadyRead(kHangBoundMs), daemon.readAllStandardError().constData());
    QVERIFY(daemon.readLine().contains("control port 990 legacy port 5679"));

    QProcess handheld;
    cable.startIn(handheld, false, QStringLiteral(DEVICE_HELPER_BINARY),
                  {u"--kind"_s, kind, u"--name"_s, u"Cable"_s, u"--desktop-host"_s, u"169.254.2.2"_s, u"--bind-host"_s,
                   u"169.254.2.1"_s});
    QVERIFY(handheld.waitForStarted(kHangBoundMs));

    const LinkClient client(socketPath);
    QTRY_VERIFY_WITH_TIMEOUT(listed(client, u"usb:Cable"_s).has_value(), kHangBoundMs);
    QCOMPARE(listed(client, u"usb:Cable"_s)->dialect, dialect);
    quint32 lastError = 0;
    QString error;
    const auto session = client.open(u"usb:Cable"_s, lastError, &error);
    QVERIFY2(session, qPrintable(error));
    const QByteArray bytes = QByteArrayLiteral("over the cable");
    QCOMPARE(::send(session->fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size()));
    QByteArray back;
    while (back.size() < bytes.size()) {
        pollfd p{session->fd, POLLIN, 0};
        if (::poll(&p, 1, kHangBoundMs) <= 0)
            break;
        char buffer[64];
        const ssize_t n = ::recv(session->fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        back.append(buffer, n);
    }
    ::close(session->fd);
    QCOMPARE(back, bytes);

    stop(handheld);
    QTRY_VERIFY_WITH_TIMEOUT(!listed(client, u"usb:Cable"_s).has_value(), kHangBoundMs);
    stop(daemon);
}

QTEST_GUILESS_MAIN(test_linkd_netns)
#include "test_linkd_netns.moc"
