// The real main window with the handheld on its USB cable: corvane-linkd as a real
// process on loopback, an emulated handheld of either kind whose file system is the
// PC's simulated device folder, and the reference course server. The window gets its
// device as the program does (the one discovery, a locked handheld unlocked through
// the owner), with the owner's password prompt and warnings recorded.
#include "device/DeviceDiscovery.h"
#include "E2eExpected.h"
#include "E2eSession.h"
#include "ProgramTurn.h"
#include "support/CourseServerProcess.h"
#include "support/HandheldOnCable.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QtTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace linktest;

namespace {

const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
const QString kName = u"Fairway"_s;
const QString kStableName = u"usb:Fairway"_s;
const QString kPassword = u"birdie 3"_s;

// The pair on the handheld before an Update.
const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;
const QByteArray kOldInfo = "version     1.08.12.5\r\nmd5sum      "_ba
    + QCryptographicHash::hash(kOldDatabase + "CRZ-004217"_ba, QCryptographicHash::Md5).toHex() + "\r\n"_ba;

// The owner in front of the program: what they type at each password prompt, in
// order (nothing: they cancel the prompt; no answers left: they cancel), and what the
// program asked and told them.
struct Owner {
    QList<std::optional<QString>> answers;
    QStringList askedFor;
    QStringList told;

    E2eRun::MakeDevice device()
    {
        return [this](app::Operations &operations) {
            device::LinkSeams seams;
            seams.askPassword = [this](const QString &stableName) -> std::optional<QString> {
                askedFor.append(stableName);
                return answers.isEmpty() ? std::nullopt : answers.takeFirst();
            };
            seams.tell = [this](const QString &text) { told.append(text); };
            seams.turn = app::makeProgramTurn(operations);
            return device::createPlatformDevice(seams);
        };
    }
};

// Every folder and file under `root` with its content, to see that nothing changed.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? "<folder>"_ba : readFile(path));
    }
    return tree;
}

// The golf.db/golf.inf pairs the window kept on the PC, each as golf.db + golf.inf.
QList<QByteArray> keptPairs(const QString &backups)
{
    QList<QByteArray> pairs;
    QDirIterator it(backups, {u"golf.db"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString database = it.next();
        pairs.append(readFile(database) + readFile(it.fileInfo().absolutePath() + u"/golf.inf"_s));
    }
    return pairs;
}

void click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class E2eLinkTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;

private slots:
    void initTestCase()
    {
        QVERIFY(serverFolder_.isValid());
        QVERIFY(server_.start(serverFolder_.path()));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The handheld on the cable only: never a folder named by the environment.
    void init() { qunsetenv("CORVANE_DEVICE_ROOT"); }

    void updateOverTheCable_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("hadPair");
        QTest::newRow("newer") << DeviceKind::Newer << QString() << false;
        QTest::newRow("older") << DeviceKind::Older << QString() << false;
        QTest::newRow("newer, locked") << DeviceKind::Newer << kPassword << false;
        QTest::newRow("older, locked") << DeviceKind::Older << kPassword << false;
        QTest::newRow("newer, old pair replaced") << DeviceKind::Newer << QString() << true;
        QTest::newRow("older, old pair replaced") << DeviceKind::Older << QString() << true;
    }

    // Connect walks the handheld for its serial number over the link (a locked one is
    // unlocked with the owner's password, asked once); Update writes golf.db and a
    // golf.inf that holds its digest with that serial, an old pair read back over the
    // link and kept on the PC first; Close ends the program.
    void updateOverTheCable()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QString, password);
        QFETCH(bool, hadPair);
        E2ePc pc;
        pc.backups = pc.temp.path() + u"/backups"_s;
        if (hadPair) {
            QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
            QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, kOldInfo));
        }
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba, "1297,Lochgowan Old Course"_ba});
        HandheldOnCable cable(kind, kName, password, pc.deviceRoot());
        QString error;
        QVERIFY2(cable.start(&error), qPrintable(error));
        QVERIFY(cable.waitListed(kStableName));
        Owner owner{{password}, {}, {}};
        const QStringList askedOnLock = password.isEmpty() ? QStringList() : QStringList{kStableName};

        E2eRun run(pc, server_.endpointUrl(), kSecret, owner.device());
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        click(w.cmdUpdateDevice);
        QCOMPARE(owner.told, QStringList());
        QCOMPARE(owner.askedFor, askedOnLock);
        QCOMPARE(w.lblStatus->text(), u"Corvane Ride Serial No. CRZ-004217"_s);
        QCOMPARE(tagOf(w), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Update Corvane+"_s);
        QVERIFY(w.cmdListCourses->isEnabled());

        const QDate dayBefore = QDate::currentDate();
        click(w.cmdUpdateDevice);
        const QDate dayAfter = QDate::currentDate();
        QVERIFY2(run.messages.shown.isEmpty(), qPrintable(run.messages.shown.value(0).text));
        QCOMPARE(owner.told, QStringList());
        QCOMPARE(owner.askedFor, askedOnLock);
        QCOMPARE(w.lblStatus->text(), u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s);
        QCOMPARE(tagOf(w), u"Close"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Close Program"_s);

        const QByteArray database = fetchDirectly(
            server_.endpointUrl(), {server::RequestType::CourseDatabase, 0, "1293,1297"_ba}, pc.serial, kSecret);
        QVERIFY(database.startsWith("C,1293,Kilrie Links,"_ba));
        QVERIFY(database.contains("\r\nC,1297,Lochgowan Old Course,"_ba));
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), database);
        const QByteArray info = readFile(pc.dbFolder() + u"/golf.inf"_s);
        QVERIFY2(info == infoFile(dayBefore, database, pc.serial) || info == infoFile(dayAfter, database, pc.serial),
                 info.constData());
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{u"golf.db"_s, u"golf.inf"_s}));
        QCOMPARE(keptPairs(pc.backups), hadPair ? QList<QByteArray>{kOldDatabase + kOldInfo} : QList<QByteArray>());
        if (!password.isEmpty())
            QVERIFY(!cable.daemon().log().contains(password));

        click(w.cmdUpdateDevice);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), kHangBoundMs);
    }

    void lockedHandheldTurnsAway_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("told");
        const std::optional<QString> wrong = u"bogey"_s;
        const std::optional<QString> cancelled;
        const QString rejected = u"usb:Fairway did not accept the password"_s;
        const QString locked = u"usb:Fairway is locked with a password"_s;
        QTest::newRow("newer, wrong password") << DeviceKind::Newer << wrong << rejected;
        QTest::newRow("older, wrong password") << DeviceKind::Older << wrong << rejected;
        QTest::newRow("newer, prompt cancelled") << DeviceKind::Newer << cancelled << locked;
        QTest::newRow("older, prompt cancelled") << DeviceKind::Older << cancelled << locked;
    }

    // A locked handheld that the owner cannot open: they are asked once and told once
    // why, Connect does not go through and nothing on the handheld changes. Pressing
    // Connect again asks again, and the right password opens it.
    void lockedHandheldTurnsAway()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, told);
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        HandheldOnCable cable(kind, kName, kPassword, pc.deviceRoot());
        QString error;
        QVERIFY2(cable.start(&error), qPrintable(error));
        QVERIFY(cable.waitListed(kStableName));
        Owner owner{{answer, kPassword}, {}, {}};

        E2eRun run(pc, server_.endpointUrl(), kSecret, owner.device());
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString statusBefore = w.lblStatus->text();
        const QString captionBefore = w.cmdUpdateDevice->text();
        const QMap<QString, QByteArray> handheldBefore = treeOf(pc.deviceRoot());

        click(w.cmdUpdateDevice);
        QCOMPARE(owner.askedFor, QStringList{kStableName});
        QCOMPARE(owner.told, QStringList{told});
        QCOMPARE(tagOf(w), u"Connect"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), captionBefore);
        QCOMPARE(w.lblStatus->text(), statusBefore);
        QVERIFY(!w.cmdListCourses->isEnabled());
        QVERIFY(run.messages.shown.isEmpty());
        QCOMPARE(treeOf(pc.deviceRoot()), handheldBefore);
        if (answer)
            QVERIFY(!cable.daemon().log().contains(*answer));

        click(w.cmdUpdateDevice);
        QCOMPARE(owner.askedFor, (QStringList{kStableName, kStableName}));
        QCOMPARE(owner.told, QStringList{told});
        QCOMPARE(w.lblStatus->text(), u"Corvane Ride Serial No. CRZ-004217"_s);
        QCOMPARE(tagOf(w), u"Update"_s);
        QCOMPARE(treeOf(pc.deviceRoot()), handheldBefore);
    }

    void handheldFailsTheUpdate_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("deviceError");
        for (const auto &[kind, name] :
             {std::pair{DeviceKind::Newer, "newer"}, std::pair{DeviceKind::Older, "older"}}) {
            QTest::addRow("%s, card full", name)
                << kind << u"card full"_s << u"112 : There is not enough space on the disk."_s;
            QTest::addRow("%s, golf.db held open on the handheld", name)
                << kind << u"held open"_s << u"32 : The file is in use."_s;
        }
    }

    // The handheld refuses the new pair part way (its card fills up, or its golf
    // program holds golf.db open): the owner is told, and the handheld keeps its old
    // pair whole, with nothing left beside it.
    void handheldFailsTheUpdate()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QString, fault);
        QFETCH(QString, deviceError);
        E2ePc pc;
        pc.backups = pc.temp.path() + u"/backups"_s;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba, "1297,Lochgowan Old Course"_ba});
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, kOldInfo));
        emulator::DeviceFaults::Settings settings;
        if (fault == u"card full"_s)
            settings.fullAfterBytes = 100;
        else
            settings.heldOpen = {u"\\DUVIRA\\DB\\golf.db"_s};
        HandheldOnCable cable(kind, kName, QString(), pc.deviceRoot(),
                              std::make_shared<emulator::DeviceFaults>(std::move(settings)));
        QString error;
        QVERIFY2(cable.start(&error), qPrintable(error));
        QVERIFY(cable.waitListed(kStableName));
        Owner owner;

        E2eRun run(pc, server_.endpointUrl(), kSecret, owner.device());
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        click(w.cmdUpdateDevice);
        QCOMPARE(tagOf(w), u"Update"_s);
        click(w.cmdUpdateDevice);

        QCOMPARE(run.messages.shown.size(), 1);
        QVERIFY2(run.messages.shown.first().text.endsWith(deviceError), qPrintable(run.messages.shown.first().text));
        QCOMPARE(owner.told, QStringList());
        QCOMPARE(w.lblStatus->text(),
                 u"Corvane+ has been disconnected, \r\nPlease restart the program and reconnect device."_s);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), kOldInfo);
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{u"golf.db"_s, u"golf.inf"_s}));
    }
};

QTEST_MAIN(E2eLinkTest)
#include "test_e2e_link.moc"
