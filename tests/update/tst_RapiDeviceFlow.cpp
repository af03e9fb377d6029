#include "../server/LoopbackServer.h"
#include "support/EmulatorProcess.h"

#include "device/InfoFile.h"
#include "device/PairInstaller.h"
#include "device/rapi/RapiDevice.h"
#include "i18n/ServerTexts.h"
#include "Pause.h"
#include "rapi/TcpSessionSource.h"
#include "support/MemoryStore.h"
#include "support/WindowView.h"
#include "update/DownloadDriver.h"
#include "update/HandheldSteps.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// Connect, the serial number and an Update's course database over the USB link: the
// connection and the install of the pair on RapiDevice, the handheld emulator
// program on loopback, the download driver with a loopback course server, shown as
// the window shows them. The link is cut before every device operation of an Update
// in turn.

namespace {

const QByteArray kSecret = "k7d2m9q4x1v8r3t6w0z5b2n7p4s9c1h6f3j"_ba;
const QString kFolder = u"\\DUVIRA\\DB\\"_s;
const QByteArray kSerial = "CR-0042\r\n";
const QDate kOldDate(2008, 12, 5);
const QDate kNewDate(2010, 1, 1);

// A course database of a few blocks, whose lines the cleaning leaves as they are.
QByteArray newDatabase()
{
    QByteArray lines = "[course 12]\r\n";
    for (int i = 0; lines.size() < 5000; ++i)
        lines += "hole " + QByteArray::number(i) + " par 4\r\n";
    return lines;
}

const QByteArray kOldDb = "old course database\r\n";

QByteArray infoFor(const QByteArray &database, const QDate &date)
{
    return InfoFile::of(date, QCryptographicHash::hash(database + kSerial, QCryptographicHash::Md5).toHex()).content();
}

class Handheld {
public:
    Handheld()
    {
        QDir(dir_.path()).mkpath(u"DUVIRA/DB"_s);
        QDir(dir_.path()).mkpath(u"My Documents/Maps"_s);
        put(u"DUVIRA/serial.inf"_s, kSerial);
        put(u"DUVIRA/DB/golf.db"_s, kOldDb);
        put(u"DUVIRA/DB/golf.inf"_s, infoFor(kOldDb, kOldDate));
    }
    QString folder() const { return dir_.path(); }
    std::optional<QByteArray> file(const QString &relative) const
    {
        QFile file(dir_.filePath(relative));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    QStringList pairFolder() const
    {
        return QDir(dir_.filePath(u"DUVIRA/DB"_s)).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // "old", "new", or what is wrong.
    QString pair() const
    {
        const auto db = file(u"DUVIRA/DB/golf.db"_s);
        const auto inf = file(u"DUVIRA/DB/golf.inf"_s);
        if (db == kOldDb && inf == infoFor(kOldDb, kOldDate))
            return u"old"_s;
        if (db == newDatabase() && inf == infoFor(newDatabase(), kNewDate))
            return u"new"_s;
        if (!inf && file(u"DUVIRA/DB/golf.inf.new"_s) == infoFor(newDatabase(), kNewDate)
            && (file(u"DUVIRA/DB/golf.db.new"_s) == newDatabase()
                || (!file(u"DUVIRA/DB/golf.db.new"_s) && db == newDatabase())))
            return u"new, staged"_s;
        return u"broken: "_s + pairFolder().join(u", "_s);
    }

private:
    void put(const QString &relative, const QByteArray &bytes)
    {
        QFile file(dir_.filePath(relative));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    QTemporaryDir dir_;
};

// The window's side: the connection and the install on RapiDevice that reaches the emulator.
struct Desktop {
    Desktop(quint16 port, int dialect)
        : ce(std::make_unique<rapi::TcpSessionSource>(u"127.0.0.1"_s, port,
                                                      dialect == 1 ? rapi::Dialect::Rapi1 : rapi::Dialect::Rapi2,
                                                      base::Turn([this] { ++turns; })),
             base::Turn([this] { ++turns; }))
    {
        session.strTempFolder = dir.path() + u'/';
        session.strCountyFile = u"County.mx"_s;
        installer.setToday([] { return kNewDate; });
        server.setPlan({LoopbackServer::httpReply(200, newDatabase())});
    }
    // The Connect step as the window and the command line take it, with the window's
    // pause on the serial number.
    bool connectAndReadSerial()
    {
        const ConnectOutcome connected = update::connectHandheld(connection, view.sink);
        if (!connected.ready())
            return false;
        app::Pause(1000, turn(), {[this] { return clock += 250; }, {}});
        handheld = connected.handheld;
        return true;
    }
    void update()
    {
        view.messages.shown.clear();
        update::DownloadDriver driver(update::DriverSeams{session, turn(), view.sink, steps},
                                      update::Endpoint{server.endpoint(), kSecret});
        result
            = driver.DownloadData({{server::RequestType::CourseDatabase, 0, "12,40"_ba}, handheld, [] { return 2; }});
    }
    base::Turn turn()
    {
        return base::Turn([this] { ++turns; });
    }
    QStringList shown() const { return view.shown(); }

    QTemporaryDir dir;
    LoopbackServer server;
    int turns = 0;
    qint64 clock = 0;
    device::RapiDevice ce;
    base::Session session;
    base::HandheldIdentity handheld;
    update::DownloadResult result;
    WindowView view{session};
    app::MemoryStatusLabel &status = view.status;
    DeviceFiles files{ce, turn(), view.sink};
    DeviceConnection connection{files};
    PairInstaller installer{files, connection, [this] { return workspace::stagingFilePath(session); }};
    basRegistry::MemoryStore store;
    update::UpdateSteps steps{{store, turn(), &view.sink, {}, &installer}};
};

bool isDeviceMessage(const QString &text)
{
    return text.startsWith(u"Error while trying to copy file to Corvane Ride. \r\n"_s)
        || text.startsWith(u"Error while trying to create folder on Corvane Ride. \r\n"_s)
        || text == u"An unknown error occurred."_s;
}

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class tst_RapiDeviceFlow : public QObject {
    Q_OBJECT

private slots:
    void connectReadsTheSerial_data();
    void connectReadsTheSerial();
    void linkDroppedBeforeEachOperation_data();
    void linkDroppedBeforeEachOperation();
    void linkDroppedInsideAWrite();
    void handheldFaultsAreTold_data();
    void handheldFaultsAreTold();
    void golfInfThatNeverEndsIsReadNoFurther();
};

void tst_RapiDeviceFlow::connectReadsTheSerial_data()
{
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("version");
    QTest::newRow("older handheld") << 1 << u"5.0.1700 "_s;
    QTest::newRow("newer handheld") << 2 << u"5.2.1700 "_s;
}

void tst_RapiDeviceFlow::connectReadsTheSerial()
{
    QFETCH(int, dialect);
    QFETCH(QString, version);
    Handheld handheld;
    EmulatorProcess emulator(handheld.folder(), dialect);
    QVERIFY(emulator.port() != 0);
    Desktop desktop(emulator.port(), dialect);
    QVERIFY(desktop.connectAndReadSerial());
    QCOMPARE(desktop.connection.GetDeviceVersion(), version);
    QCOMPARE(desktop.handheld.strSerialNumber, kSerial);
    QCOMPARE(desktop.handheld.strDeviceAppFolder, u"\\DUVIRA\\"_s);
    QCOMPARE(desktop.handheld.strDeviceDbFolder, u"\\DUVIRA\\DB\\"_s);
    QVERIFY(desktop.status.caption().endsWith(QString::fromLatin1(kSerial)));
    QVERIFY(desktop.view.messages.shown.isEmpty());

    desktop.update();
    QVERIFY2(desktop.shown().isEmpty(), qPrintable(desktop.shown().join(u'\n')));
    QCOMPARE(desktop.status.caption(), i18n::coursesDownloadedStatus(0));
    QCOMPARE(handheld.pair(), u"new"_s);
    QCOMPARE(handheld.pairFolder(), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

void tst_RapiDeviceFlow::linkDroppedBeforeEachOperation_data()
{
    QTest::addColumn<int>("dialect");
    QTest::newRow("older handheld") << 1;
    QTest::newRow("newer handheld") << 2;
}

// The emulator answers N requests (the first is the dialect's proof at Connect) and
// drops the link before it carries out the next, for N = 1, 2, ... until an Update
// goes through without reaching the cut.
void tst_RapiDeviceFlow::linkDroppedBeforeEachOperation()
{
    QFETCH(int, dialect);
    const QString disconnected = i18n::pick(i18n::kDeviceDisconnected, 0);
    int cuts = 0;
    for (qint64 answered = 1;; ++answered) {
        const QByteArray where = "link dropped after " + QByteArray::number(answered) + " requests";
        Handheld handheld;
        EmulatorProcess emulator(handheld.folder(), dialect, {u"--drop-after-operations"_s, QString::number(answered)});
        QVERIFY(emulator.port() != 0);
        Desktop desktop(emulator.port(), dialect);
        desktop.handheld = {kSerial, u"\\DUVIRA\\"_s, kFolder};
        QVERIFY2(desktop.connection.ConnectDevice(), where.constData());
        desktop.update();
        if (desktop.status.caption() == i18n::coursesDownloadedStatus(0)) {
            QVERIFY2(desktop.shown().isEmpty(), where.constData());
            QCOMPARE(handheld.pair(), u"new"_s);
            break;
        }
        ++cuts;
        // The owner is told, and never that the courses arrived.
        QCOMPARE(desktop.status.caption(), disconnected);
        QVERIFY2(!desktop.shown().isEmpty(), where.constData());
        for (const QString &text : desktop.shown())
            QVERIFY2(isDeviceMessage(text), qPrintable(text));
        QVERIFY2(desktop.shown().last().contains(u"1167 : The device is not connected."_s)
                     || desktop.shown().last() == u"An unknown error occurred."_s,
                 qPrintable(desktop.shown().last()));
        const QString raw = handheld.pair();
        QVERIFY2(raw == u"old"_s || raw == u"new"_s || raw == u"new, staged"_s,
                 (where + ": " + raw.toUtf8()).constData());

        // Connect again (the cable is back): the next Update recovers and goes through.
        QVERIFY2(desktop.connection.ConnectDevice(), where.constData());
        desktop.update();
        QVERIFY2(desktop.shown().isEmpty(), qPrintable(QString::fromLatin1(where) + desktop.shown().join(u'\n')));
        QCOMPARE(desktop.status.caption(), i18n::coursesDownloadedStatus(0));
        QCOMPARE(handheld.pair(), u"new"_s);
        QCOMPARE(handheld.pairFolder(), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }
    QVERIFY(cuts > 10);
    qInfo("link cuts survived: %d", cuts);
}

// The link drops in the middle of a request that carries a block of golf.db.new.
void tst_RapiDeviceFlow::linkDroppedInsideAWrite()
{
    Handheld handheld;
    EmulatorProcess emulator(handheld.folder(), 2, {u"--drop-after-bytes"_s, u"3000"_s});
    QVERIFY(emulator.port() != 0);
    Desktop desktop(emulator.port(), 2);
    desktop.handheld = {kSerial, u"\\DUVIRA\\"_s, kFolder};
    QVERIFY(desktop.connection.ConnectDevice());
    desktop.update();
    QCOMPARE(desktop.status.caption(), i18n::pick(i18n::kDeviceDisconnected, 0));
    QCOMPARE(handheld.pair(), u"old"_s);
    QVERIFY(desktop.connection.ConnectDevice());
    desktop.update();
    QCOMPARE(desktop.status.caption(), i18n::coursesDownloadedStatus(0));
    QCOMPARE(handheld.pair(), u"new"_s);
    QCOMPARE(handheld.pairFolder(), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// Refusals of the handheld itself: a file the navigation software holds open, a
// full card, a slow card. The owner is told, and the old pair stays whole.
void tst_RapiDeviceFlow::handheldFaultsAreTold_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("pair");
    const QString copyError = u"Error while trying to copy file to Corvane Ride. \r\n"_s;
    const QString inUse = copyError + u"32 : The file is in use."_s;
    QTest::newRow("golf.db held open") << QStringList{u"--hold-open"_s, u"\\DUVIRA\\DB\\golf.db"_s} << inUse
                                       << u"old"_s;
    QTest::newRow("golf.inf held open") << QStringList{u"--hold-open"_s, u"\\DUVIRA\\DB\\golf.inf"_s} << inUse
                                        << u"old"_s;
    // The new pair is committed; only the old database set aside cannot go, which the
    // next update removes: the update has gone through.
    QTest::newRow("old golf.db may not be deleted")
        << QStringList{u"--refuse-delete"_s, u"\\DUVIRA\\DB\\golf.db.old"_s} << QString() << u"new"_s;
    QTest::newRow("full card") << QStringList{u"--full-after-bytes"_s, u"3000"_s}
                               << copyError + u"112 : There is not enough space on the disk."_s << u"old"_s;
    QTest::newRow("slow card") << QStringList{u"--slow-write-ms-per-kib"_s, u"5"_s} << QString() << u"new"_s;
}

void tst_RapiDeviceFlow::handheldFaultsAreTold()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, message);
    QFETCH(QString, pair);
    Handheld handheld;
    EmulatorProcess emulator(handheld.folder(), 1, faults);
    QVERIFY(emulator.port() != 0);
    Desktop desktop(emulator.port(), 1);
    QVERIFY(desktop.connectAndReadSerial());
    desktop.update();
    if (message.isEmpty()) {
        QVERIFY2(desktop.shown().isEmpty(), qPrintable(desktop.shown().join(u'\n')));
        QCOMPARE(desktop.status.caption(), i18n::coursesDownloadedStatus(0));
        QCOMPARE(handheld.pair(), u"new"_s);
        return;
    }
    QCOMPARE(desktop.shown(), QStringList{message});
    QCOMPARE(desktop.status.caption(), i18n::pick(i18n::kDeviceDisconnected, 0));
    QCOMPARE(handheld.pair(), pair);
    if (pair == u"old")
        QCOMPARE(handheld.pairFolder(), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// A hostile handheld whose golf.inf never ends: the check reads no further than a
// golf.inf can be long and finds the pair broken; an Update replaces it.
void tst_RapiDeviceFlow::golfInfThatNeverEndsIsReadNoFurther()
{
    Handheld handheld;
    EmulatorProcess emulator(handheld.folder(), 2, {u"--endless-read"_s, kFolder + u"\\golf.inf"_s});
    QVERIFY(emulator.port() != 0);
    Desktop desktop(emulator.port(), 2);
    QVERIFY(desktop.connectAndReadSerial());
    bool cut = false;
    const std::optional<QByteArray> info = desktop.files.readSmallFile(kFolder + u"\\golf.inf"_s, &cut);
    QVERIFY(info && cut);
    QCOMPARE(info->size(), DeviceFiles::kTextFileLimit);
    const update::PairCheck check = update::checkPair(desktop.files, desktop.handheld);
    QCOMPARE(check.state, std::optional<InstalledPair::State>(InstalledPair::State::Broken));
    QCOMPARE(check.version, QByteArray());
    QVERIFY(!check.interrupted);

    desktop.update();
    QVERIFY2(desktop.shown().isEmpty(), qPrintable(desktop.shown().join(u'\n')));
    QCOMPARE(handheld.pair(), u"new"_s);
}

QTEST_GUILESS_MAIN(tst_RapiDeviceFlow)
#include "tst_RapiDeviceFlow.moc"
