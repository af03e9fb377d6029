// The real main window with the handheld on its USB cable: corvane-linkd as a real
// process on loopback, an emulated handheld of either kind whose file system is the
// PC's simulated device folder, and the reference course server. The window gets its
// device as the program does (the one discovery, a locked handheld unlocked through
// the owner), with the owner's password prompt and warnings recorded.
#include "CourseServerProcess.h"
#include "device/DeviceDiscovery.h"
#include "E2eExpected.h"
#include "E2eSession.h"
#include "HandheldOnCable.h"
#include "ProgramTurn.h"

#include <QApplication>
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

// The owner in front of the program: what they type at each password prompt, in
// order (nothing: they cancel the prompt; no answers left: they cancel), and what the
// program asked and told them.
struct Owner {
    QList<std::optional<QString>> answers;
    QStringList askedFor;
    QStringList told;

    E2eRun::MakeDevice device()
    {
        return [this](base::Session &session) {
            device::rapi::LinkSeams seams;
            seams.askPassword = [this](const QString &stableName) -> std::optional<QString> {
                askedFor.append(stableName);
                return answers.isEmpty() ? std::nullopt : answers.takeFirst();
            };
            seams.tell = [this](const QString &text) { told.append(text); };
            seams.turn = app::makeProgramTurn(session);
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
        QTest::newRow("newer") << DeviceKind::Newer << QString();
        QTest::newRow("older") << DeviceKind::Older << QString();
        QTest::newRow("newer, locked") << DeviceKind::Newer << kPassword;
        QTest::newRow("older, locked") << DeviceKind::Older << kPassword;
    }

    // Connect walks the handheld for its serial number over the link (a locked one is
    // unlocked with the owner's password, asked once); Update writes golf.db and a
    // golf.inf that holds its digest with that serial; Close ends the program.
    void updateOverTheCable()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QString, password);
        E2ePc pc;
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

        const QByteArray database = fetchDirectly(server_.endpointUrl(), {3, 0, "1293,1297"_ba}, pc.serial, kSecret);
        QVERIFY(database.startsWith("C,1293,Kilrie Links,"_ba));
        QVERIFY(database.contains("\r\nC,1297,Lochgowan Old Course,"_ba));
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), database);
        const QByteArray info = readFile(pc.dbFolder() + u"/golf.inf"_s);
        QVERIFY2(info == infoFile(dayBefore, database, pc.serial) || info == infoFile(dayAfter, database, pc.serial),
                 info.constData());
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{u"golf.db"_s, u"golf.inf"_s}));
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
};

QTEST_MAIN(E2eLinkTest)
#include "test_e2e_link.moc"
