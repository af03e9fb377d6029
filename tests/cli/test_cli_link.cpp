// corvane-update with a handheld on its USB cable: the real corvane-linkd on
// loopback, an emulated handheld of either kind whose file system is a folder, and
// the reference course server.
#include "cli/CommandLine.h"
#include "cli/UpdaterCli.h"
#include "device/DeviceDiscovery.h"
#include "E2eExpected.h"
#include "settings/RegFileStore.h"
#include "support/CourseServerProcess.h"
#include "support/HandheldOnCable.h"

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

// corvane-update in this process, on a PC whose handhelds are all on cables: never a
// volume of the machine the test runs on.
Result runUpdater(basRegistry::RegFileStore &store, const QString &temp, const QStringList &arguments,
                  const QByteArray &endpoint)
{
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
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
                              store,
                              temp + u"/tmp"_s,
                              temp + u"/backups"_s,
                              discover,
                              &cli::openFolderDevice,
                              [] { return kToday; }};
    result.code = cli::runCommandLine(arguments, services);
    return result;
}

// A PC with corvane-linkd and one handheld on its cable.
class CablePc {
public:
    CablePc(DeviceKind kind, const QString &name, const QString &password, const QByteArray &serial,
            std::shared_ptr<emulator::DeviceFaults> faults = std::make_shared<emulator::DeviceFaults>())
        : cable_(kind, name, password, temp_.path() + u"/handheld"_s, std::move(faults))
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
        return runUpdater(store_, temp_.path(), arguments, endpoint);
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

// A club's handhelds, each on a cable of its own with its own corvane-linkd: two of the
// same name (a newer and an older one), and a newer one of another name.
struct ClubHandheld {
    QString cable;
    DeviceKind kind;
    QString name;
    QByteArray serial;
    QString listedAs;
};

const QList<ClubHandheld> kClub = {
    {u"cvride0"_s, DeviceKind::Newer, u"Club"_s, "CR-101"_ba, u"usb:Club@cvride0"_s},
    {u"cvride1"_s, DeviceKind::Older, u"Club"_s, "CR-102"_ba, u"usb:Club@cvride1"_s},
    {u"cvride2"_s, DeviceKind::Newer, u"Range"_s, "CR-103"_ba, u"usb:Range"_s},
};

const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;
const QDate kOldDay(2025, 8, 12);

// The PC the club updates its handhelds on. The middle handheld holds a pair from an
// earlier update and shows `middleFaults`.
class ClubPc {
public:
    explicit ClubPc(std::shared_ptr<emulator::DeviceFaults> middleFaults)
        : cables_(temp_.path() + u"/run"_s)
    {
        laidOut_ = QDir().mkpath(cables_.socketFolder());
        for (qsizetype i = 0; i < kClub.size(); ++i) {
            const QString folder = temp_.path() + u"/handheld-"_s + kClub[i].cable;
            laidOut_ = laidOut_ && writeFile(folder + u"/DUVIRA/serial.inf"_s, kClub[i].serial)
                && QDir().mkpath(folder + u"/DUVIRA/DB"_s);
            const bool middle = i == 1;
            if (middle) {
                laidOut_ = laidOut_ && writeFile(folder + u"/DUVIRA/DB/golf.db"_s, kOldDatabase)
                    && writeFile(folder + u"/DUVIRA/DB/golf.inf"_s, oldInfo(i));
            }
            cables_.add(kClub[i].cable, kClub[i].kind, kClub[i].name, folder,
                        middle ? middleFaults : std::make_shared<emulator::DeviceFaults>());
        }
    }

    bool start(QString *error)
    {
        if (!laidOut_) {
            *error = u"the handhelds' folders could not be laid out"_s;
            return false;
        }
        return cables_.start(error) && cables_.waitListed({u"usb:Club"_s, u"usb:Club"_s, u"usb:Range"_s});
    }

    Result run(const QStringList &arguments, const QByteArray &endpoint = {})
    {
        return runUpdater(store_, temp_.path(), arguments, endpoint);
    }

    QByteArray pairFile(qsizetype i, const QString &name) { return readFile(dbFolder(i) + u'/' + name); }
    QStringList pairFolder(qsizetype i) { return QDir(dbFolder(i)).entryList(QDir::Files | QDir::Hidden); }
    static QByteArray oldInfo(qsizetype i) { return infoFile(kOldDay, kOldDatabase, kClub[i].serial); }

private:
    QString dbFolder(qsizetype i) const { return cables_[size_t(i)].folder() + u"/DUVIRA/DB"_s; }

    QTemporaryDir temp_;
    basRegistry::RegFileStore store_{temp_.path() + u"/config/registry.reg"_s};
    linktest::HandheldsOnCables cables_;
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
    void listingsThatLeadBackAreNotWalked_data();
    void listingsThatLeadBackAreNotWalked();
    void aDeviceNameThatForgesALine();
    void lockedHandheld_data();
    void lockedHandheld();
    void updateOverTheCable_data();
    void updateOverTheCable();
    void clubOnThreeCables_data();
    void clubOnThreeCables();

private:
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;
};

void TestCliLink::initTestCase()
{
    QVERIFY(server_.start(serverFolder_.path()));
}

// Every case over the cable runs for both kinds of handheld.
static void addBothKinds()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::newRow("newer") << DeviceKind::Newer;
    QTest::newRow("older") << DeviceKind::Older;
}

void TestCliLink::init()
{
    qunsetenv("CORVANE_DEVICE_ROOT");
}

void TestCliLink::devicesListsTheHandheldOnTheCable_data()
{
    addBothKinds();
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

    // A name that is not on the cable is told with the names that are.
    const Result absent = pc.run({u"devices"_s, u"--device"_s, u"usb:Bunker"_s});
    QCOMPARE(absent.code, int(cli::ExitCode::NoDevice));
    QCOMPARE(absent.err, u"corvane-update: usb:Bunker is not on the cable; on the cable: usb:Fairway\n"_s);
}

void TestCliLink::listingsThatLeadBackAreNotWalked_data()
{
    addBothKinds();
}

// A handheld whose every listing holds "." and ".." (and lists where they lead) is
// walked once, folder by folder: its serial number is found with a request or two
// per entry, where a walk through them would never end.
void TestCliLink::listingsThatLeadBackAreNotWalked()
{
    QFETCH(DeviceKind, kind);
    emulator::DeviceFaults::Settings hostile;
    hostile.dotEntries = true;
    const auto faults = std::make_shared<emulator::DeviceFaults>(std::move(hostile));
    CablePc pc(kind, u"Loop"_s, QString(), "CR-31"_ba, faults);
    for (const QString &folder : {u"/My Documents/Notes"_s, u"/Windows"_s})
        QVERIFY(QDir().mkpath(pc.folder() + folder));
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:Loop"_s));

    const qint64 before = faults->operations();
    const Result found = pc.run({u"devices"_s, u"--device"_s, u"usb:Loop"_s});
    QVERIFY2(found.code == 0, qPrintable(found.out + found.err));
    QVERIFY2(found.out.startsWith(u"usb:Loop  CR-31  "_s), qPrintable(found.out));
    // Six folders of the handheld, each with its two dot entries and a few of its own.
    const qint64 requests = faults->operations() - before;
    QVERIFY2(requests < 200, qPrintable(QString::number(requests)));
}

// The device name is the handheld's to choose (up to 31 characters): one with a line
// break, a terminal's title sequence and a change of writing direction in it is
// shown escaped, on its one line.
void TestCliLink::aDeviceNameThatForgesALine()
{
    const QString name = u"E\nusb:F  CR-0  updated\x1b]0;x\x07\u202e"_s;
    CablePc pc(DeviceKind::Newer, name, QString(), "CR-8"_ba);
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:"_s + name));

    const QString shown = u"usb:E\\nusb:F  CR-0  updated\\x1b]0;x\\x07\\u202e  CR-8"_s;
    const Result listed = pc.run({u"devices"_s});
    QVERIFY2(listed.code == 0, qPrintable(listed.out + listed.err));
    QCOMPARE(listed.out.split(u'\n', Qt::SkipEmptyParts).size(), 1);
    QVERIFY2(listed.out.startsWith(shown), qPrintable(listed.out));

    const Result updated = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--all"_s}, server_.endpointUrl());
    QVERIFY2(updated.code == 0, qPrintable(updated.out + updated.err));
    const QStringList lines = updated.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{shown + u"  updated  golf.inf 1.26.5.3"_s, u"1 of 1 devices updated"_s}));
}

void TestCliLink::lockedHandheld_data()
{
    addBothKinds();
}

void TestCliLink::lockedHandheld()
{
    QFETCH(DeviceKind, kind);
    CablePc pc(kind, u"Locked"_s, u"birdie 3"_s, "CR-9"_ba);
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));
    QVERIFY(pc.waitListed(u"usb:Locked"_s));
    const QStringList devices = {u"devices"_s, u"--device"_s, u"usb:Locked"_s};

    // A handheld that is there, locked: what opens it, and no word of a handheld not found.
    const Result without = pc.run(devices);
    QCOMPARE(without.code, int(cli::ExitCode::WorkFailed));
    QCOMPARE(without.out,
             u"usb:Locked  -  (usb:Locked is locked with a password: --password-file FILE unlocks it)\n"_s);
    QVERIFY2(!without.err.contains(u"no Corvane Ride handheld found"_s), qPrintable(without.err));

    const QString passwordFile = pc.writePasswordFile("bogey\n");
    const Result wrong = pc.run(devices + QStringList{u"--password-file"_s, passwordFile});
    QCOMPARE(wrong.code, int(cli::ExitCode::WorkFailed));
    QCOMPARE(wrong.out,
             u"usb:Locked  -  (wrong password: usb:Locked did not accept the password in "_s + passwordFile + u")\n"_s);
    QVERIFY(!(wrong.out + wrong.err).contains(u"bogey"_s));
    QVERIFY2(!wrong.err.contains(u"no Corvane Ride handheld found"_s), qPrintable(wrong.err));

    const Result right = pc.run(devices + QStringList{u"--password-file"_s, pc.writePasswordFile("birdie 3\n")});
    QCOMPARE(right.code, 0);
    QVERIFY2(right.out.startsWith(u"usb:Locked  CR-9"_s), qPrintable(right.out + right.err));
    QVERIFY(!pc.daemon().log().contains(u"birdie"_s));
}

void TestCliLink::updateOverTheCable_data()
{
    addBothKinds();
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

void TestCliLink::clubOnThreeCables_data()
{
    // The bytes the middle handheld receives in an update before its link drops: past
    // connecting to it (its version, its folders, its serial file: about 550 bytes)
    // and into the write of its golf.db (about 1140 to 2650), or into the renames that
    // swap in the new pair (about 3330 to 3700).
    QTest::addColumn<qint64>("dropAfterBytes");
    QTest::newRow("every link holds") << qint64(0);
    QTest::newRow("the middle handheld's link drops while golf.db is written") << qint64(1900);
    QTest::newRow("the middle handheld's link drops while the pair is swapped") << qint64(3500);
}

// Three handhelds on three cables behind three daemons: `devices` lists each by a name
// of its own, `update --all` writes each one after another with its own serial
// number. When the middle one's link drops part way, the other two are updated, it is
// reported FAILED with the exit status of a partial failure, it keeps a whole pair
// (old or new), and the next update gives it the new pair.
void TestCliLink::clubOnThreeCables()
{
    QFETCH(qint64, dropAfterBytes);
    const bool middleDrops = dropAfterBytes > 0;
    emulator::DeviceFaults::Settings faults;
    if (middleDrops)
        faults.dropAfterBytes = dropAfterBytes;
    ClubPc pc(std::make_shared<emulator::DeviceFaults>(std::move(faults)));
    QString error;
    QVERIFY2(pc.start(&error), qPrintable(error));

    if (!middleDrops) {
        const Result devices = pc.run({u"devices"_s});
        QVERIFY2(devices.code == 0, qPrintable(devices.out + devices.err));
        const QStringList lines = devices.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kClub.size());
        for (qsizetype i = 0; i < kClub.size(); ++i) {
            const QString listed = kClub[i].listedAs + u"  "_s + QString::fromLatin1(kClub[i].serial) + u"  "_s;
            QVERIFY2(lines[i].startsWith(listed), qPrintable(devices.out));
        }
        const Result ambiguous = pc.run({u"devices"_s, u"--device"_s, u"usb:Club"_s});
        QVERIFY(ambiguous.code != 0);
        QVERIFY2(ambiguous.err.contains(
                     u"usb:Club is on more than one cable; name one of usb:Club@cvride0, usb:Club@cvride1"_s),
                 qPrintable(ambiguous.err));
        const Result named = pc.run({u"devices"_s, u"--device"_s, u"usb:Club@cvride1"_s});
        QCOMPARE(named.code, 0);
        QVERIFY2(named.out.startsWith(u"usb:Club@cvride1  CR-102  "_s), qPrintable(named.out));
    }

    const QStringList update = {u"update"_s, u"--courses"_s, u"1001,1013"_s, u"--all"_s};
    const Result updated = pc.run(update, server_.endpointUrl());
    QList<QByteArray> databases;
    for (const ClubHandheld &handheld : kClub)
        databases.append(fetchDirectly(server_.endpointUrl(), {server::RequestType::CourseDatabase, 0, "1001,1013"_ba},
                                       handheld.serial, kSecret));
    const QStringList lines = updated.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kClub.size() + 1);
    for (qsizetype i = 0; i < kClub.size(); ++i) {
        const bool fails = middleDrops && i == 1;
        // Each handheld's line comes as its update ends, whichever ends first.
        const QString line = kClub[i].listedAs + u"  "_s + QString::fromLatin1(kClub[i].serial)
            + (fails ? u"  FAILED"_s : u"  updated"_s);
        const auto hasLine = [&](const QString &shown) { return shown.startsWith(line); };
        QVERIFY2(std::count_if(lines.begin(), lines.end() - 1, hasLine) == 1, qPrintable(updated.out + updated.err));
        QVERIFY(databases[i].startsWith("C,1001,"_ba));
        if (fails) {
            // The old pair or the new one, whole, or nothing under the pair's names
            // while the swap waits for the next update's recovery.
            const QByteArray database = pc.pairFile(i, u"golf.db"_s);
            const QByteArray info = pc.pairFile(i, u"golf.inf"_s);
            QVERIFY2(info.isEmpty() || (database == kOldDatabase && info == ClubPc::oldInfo(i))
                         || (database == databases[i] && info == infoFile(kToday, database, kClub[i].serial)),
                     qPrintable(pc.pairFolder(i).join(u' ')));
            continue;
        }
        QCOMPARE(pc.pairFile(i, u"golf.db"_s), databases[i]);
        QCOMPARE(pc.pairFile(i, u"golf.inf"_s), infoFile(kToday, databases[i], kClub[i].serial));
    }
    QCOMPARE(lines.last(), middleDrops ? u"2 of 3 devices updated"_s : u"3 of 3 devices updated"_s);
    QCOMPARE(updated.code, middleDrops ? 1 : 0);
    if (!middleDrops)
        return;

    const Result again = pc.run(update, server_.endpointUrl());
    QVERIFY2(again.code == 0, qPrintable(again.out + again.err));
    QVERIFY2(again.out.endsWith(u"3 of 3 devices updated\n"_s), qPrintable(again.out));
    for (qsizetype i = 0; i < kClub.size(); ++i) {
        QCOMPARE(pc.pairFile(i, u"golf.db"_s), databases[i]);
        QCOMPARE(pc.pairFile(i, u"golf.inf"_s), infoFile(kToday, databases[i], kClub[i].serial));
        QCOMPARE(pc.pairFolder(i), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }
}

QTEST_GUILESS_MAIN(TestCliLink)
#include "test_cli_link.moc"
