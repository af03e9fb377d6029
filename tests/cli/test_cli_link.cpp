// corvane-update with a handheld on its USB cable: the real corvane-linkd on
// loopback, an emulated handheld of either kind whose file system is a folder, and
// the reference course server.
#include "cli/UpdaterCli.h"
#include "CourseServerProcess.h"
#include "device/DeviceDiscovery.h"
#include "E2eExpected.h"
#include "HandheldOnCable.h"
#include "settings/RegFileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace linktest;

namespace {

const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
const QDate kToday(2026, 5, 3);

struct Result {
    int code = -1;
    QString out;
    QString err;
};

// A PC with corvane-linkd and one handheld on its cable.
class CablePc {
public:
    CablePc(DeviceKind kind, const QString &name, const QString &password, const QByteArray &serial)
        : cable_(kind, name, password, temp_.path() + u"/handheld"_s)
    {
        laidOut_ = writeFile(cable_.folder() + u"/DUVIRA/serial.inf"_s, serial)
            && QDir().mkpath(cable_.folder() + u"/DUVIRA/DB"_s);
    }

    bool start(QString *error)
    {
        if (!laidOut_) {
            *error = u"the handheld's folder could not be laid out"_s;
            return false;
        }
        return cable_.start(error);
    }
    bool waitListed(const QString &stableName) { return cable_.waitListed(stableName); }

    Result run(const QStringList &arguments, const QByteArray &endpoint = {})
    {
        Result result;
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        // Only the handhelds on the cable: never a volume of the machine the test runs on.
        const auto discover = [] {
            device::DiscoverySources sources;
            sources.configuredRoot = {};
            sources.linkedHandhelds = &device::linkedHandheldsThisMachine;
            sources.volumeRoots = {};
            return device::discoverHandhelds(sources);
        };
        cli::CliServices services{out,
                                  err,
                                  false,
                                  {endpoint, kSecret},
                                  store_,
                                  temp_.path() + u"/tmp"_s,
                                  temp_.path() + u"/backups"_s,
                                  discover,
                                  &cli::openFolderDevice,
                                  [] { return kToday; }};
        result.code = cli::runCommandLine(arguments, services);
        return result;
    }

    QString writePasswordFile(const QByteArray &content)
    {
        const QString path = temp_.path() + u"/password"_s;
        writeFile(path, content);
        return path;
    }

    const QString &folder() const { return cable_.folder(); }
    Daemon &daemon() { return cable_.daemon(); }

private:
    QTemporaryDir temp_;
    basRegistry::RegFileStore store_{temp_.path() + u"/config/registry.reg"_s};
    HandheldOnCable cable_;
    bool laidOut_ = false;
};

} // namespace

class TestCliLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void devicesListsTheHandheldOnTheCable_data();
    void devicesListsTheHandheldOnTheCable();
    void lockedHandheld_data();
    void lockedHandheld();
    void updateOverTheCable_data();
    void updateOverTheCable();

private:
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;
};

void TestCliLink::initTestCase()
{
    QVERIFY(server_.start(serverFolder_.path()));
}

void TestCliLink::init()
{
    qunsetenv("CORVANE_DEVICE_ROOT");
}

void TestCliLink::devicesListsTheHandheldOnTheCable_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::newRow("newer") << DeviceKind::Newer;
    QTest::newRow("older") << DeviceKind::Older;
}

void TestCliLink::devicesListsTheHandheldOnTheCable()
{
    QFETCH(DeviceKind, kind);
    CablePc pc(kind, u"Fairway"_s, QString(), "CR-77"_ba);
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:Fairway"_s));

    const Result found = pc.run({u"devices"_s});
    QCOMPARE(found.code, 0);
    QVERIFY2(found.out.startsWith(u"usb:Fairway  CR-77"_s), qPrintable(found.out + found.err));

    const Result named = pc.run({u"devices"_s, u"--device"_s, u"usb:Fairway"_s});
    QCOMPARE(named.code, 0);
    QVERIFY2(named.out.startsWith(u"usb:Fairway  CR-77"_s), qPrintable(named.out + named.err));

    const Result absent = pc.run({u"devices"_s, u"--device"_s, u"usb:Bunker"_s});
    QVERIFY(absent.code != 0);
    QVERIFY2(absent.err.contains(u"usb:Bunker is not on the cable"_s), qPrintable(absent.err));
}

void TestCliLink::lockedHandheld_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::newRow("newer") << DeviceKind::Newer;
    QTest::newRow("older") << DeviceKind::Older;
}

void TestCliLink::lockedHandheld()
{
    QFETCH(DeviceKind, kind);
    CablePc pc(kind, u"Locked"_s, u"birdie 3"_s, "CR-9"_ba);
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:Locked"_s));
    const QStringList devices = {u"devices"_s, u"--device"_s, u"usb:Locked"_s};

    const Result without = pc.run(devices);
    QVERIFY(without.code != 0);
    QVERIFY2(without.err.contains(u"usb:Locked is locked with a password"_s), qPrintable(without.err));

    const Result wrong = pc.run(devices + QStringList{u"--password-file"_s, pc.writePasswordFile("bogey\n")});
    QVERIFY(wrong.code != 0);
    QVERIFY2(wrong.err.contains(u"usb:Locked did not accept the password"_s), qPrintable(wrong.err));
    QVERIFY(!wrong.err.contains(u"bogey"_s));
    QCOMPARE(wrong.err.count(u"did not accept"_s), 1);

    const Result right = pc.run(devices + QStringList{u"--password-file"_s, pc.writePasswordFile("birdie 3\n")});
    QCOMPARE(right.code, 0);
    QVERIFY2(right.out.startsWith(u"usb:Locked  CR-9"_s), qPrintable(right.out + right.err));
    QVERIFY(!pc.daemon().log().contains(u"birdie"_s));
}

void TestCliLink::updateOverTheCable_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::newRow("newer") << DeviceKind::Newer;
    QTest::newRow("older") << DeviceKind::Older;
}

void TestCliLink::updateOverTheCable()
{
    QFETCH(DeviceKind, kind);
    CablePc pc(kind, u"Green"_s, QString(), "CR-5"_ba);
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:Green"_s));

    const Result updated = pc.run({u"update"_s, u"--courses"_s, u"1001,1013"_s, u"--all"_s}, server_.endpointUrl());
    QVERIFY2(updated.code == 0, qPrintable(updated.out + updated.err));
    QVERIFY2(updated.out.contains(u"usb:Green  CR-5  updated"_s), qPrintable(updated.out));
    const QByteArray database = readFile(pc.folder() + u"/DUVIRA/DB/golf.db"_s);
    QVERIFY(!database.isEmpty());
    QCOMPARE(readFile(pc.folder() + u"/DUVIRA/DB/golf.inf"_s), infoFile(kToday, database, "CR-5"));

    const Result verified = pc.run({u"verify"_s, u"--device"_s, u"usb:Green"_s});
    QVERIFY2(verified.code == 0, qPrintable(verified.out + verified.err));
}

QTEST_GUILESS_MAIN(TestCliLink)
#include "test_cli_link.moc"
