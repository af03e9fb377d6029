/*
 * Runs one Update request from the download driver through to the files on the handheld, and
 * checks what the owner is left with: messages, status, button and the pair golf.db and golf.inf.
 * The loopback server gives a fixed course response, the driver passes the cleaned file to
 * DeviceSteps, and DeviceLink installs it on a memory device. Faults are set before the run. After
 * a failure both old files must be unchanged, since golf.inf holds a digest of golf.db and the two
 * only fit together as a pair.
 */
#include "../server/LoopbackServer.h"

#include "device/DeviceLink.h"
#include "device/MemoryDevice.h"
#include "i18n/ServerTexts.h"
#include "server/DownloadDriver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// The outcome of an Update's course-database step as the owner sees it, through
// the download driver, a loopback server and the device link on a memory device
// with faults.

namespace {

const QByteArray kSecret = "k7c4w0h9r6x6a1j1w8p4n0t2m7a5z0p9j6j"_ba;
const QString kFolder = u"\\DUVIRA\\DB\\"_s;
// Built from kFolder, which has to stay above it: constants at this level are initialised in the
// order they are written.
const QString kDb = kFolder + u"\\golf.db"_s;
const QString kInf = kFolder + u"\\golf.inf"_s;
const QByteArray kSerial = "CR-0042\r\n";
const QByteArray kOldDb = "old course database\r\n";
const QByteArray kResponse = "[course 12]\r\n\tdata line  \r\n";
// What is left of kResponse after cleaning: the tab before "data line" and the two blanks after it
// are gone, the line ends stay.
const QByteArray kNewDb = "[course 12]\r\ndata line\r\n";
const QDate kNewDate(2010, 1, 1);

// The digest is the MD5 of the database bytes followed by the serial number with its CR and LF,
// written as hex. A different database or a different handheld therefore gives a different
// golf.inf.
QByteArray infoFor(const QByteArray &database, const QDate &date)
{
    return DeviceLink::infoFileContent(date,
                                       QCryptographicHash::hash(database + kSerial, QCryptographicHash::Md5).toHex());
}

void putOldPair(MemoryDevice &device)
{
    device.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    device.addFile(kDb, kOldDb);
    // The date differs from kNewDate, so an old golf.inf and a new one differ in both date and
    // digest.
    device.addFile(kInf, infoFor(kOldDb, QDate(2008, 12, 5)));
}

// Also notes what the status label said when each message box came up.
class OrderedMessageBoxes : public base::RecordingMessageBoxes {
public:
    explicit OrderedMessageBoxes(const base::StatusLabel &status)
        : status_(status)
    {
    }
    void show(const QString &text, const QString &title, base::MessageIcon icon) override
    {
        // Noted before the box is recorded, so it is the caption from before the message.
        captionsAtMessages.append(status_.caption());
        RecordingMessageBoxes::show(text, title, icon);
    }
    QStringList captionsAtMessages;

private:
    const base::StatusLabel &status_;
};

// Only the database step reaches the device. The other steps do nothing or return a fixed value,
// so a failure can only come from the download or the install.
class DeviceSteps : public server::DownloadSteps {
public:
    explicit DeviceSteps(DeviceLink &link)
        : link_(link)
    {
    }
    void storeCountryList() override { }
    void fillCourseList(const QString &) override { }
    void writeCourseDatabase(const QString &cleanedPath) override { link_.installCourseDatabase(cleanedPath); }
    int transferRowCount() override { return 2; }

private:
    DeviceLink &link_;
};

// The order of the members matters: messages needs status, link needs session, messages, status
// and progress, and steps needs link. Moving one above what it takes would hand out a reference to
// an object not yet built.
struct UpdateRig {
    explicit UpdateRig(MemoryDevice &device)
        : link(device, session, base::Turn(), messages, status, progress)
    {
        session.strTempFolder = dir.path() + u'/';
        session.strCountyFile = u"County.mx"_s;
        session.strDeviceAppFolder = u"\\DUVIRA\\"_s;
        session.strDeviceDbFolder = kFolder;
        session.strSerialNumber = kSerial;
        // A fixed day makes the date in golf.inf predictable, so the whole file can be compared.
        link.setToday([] { return kNewDate; });
        button.setCaption(u"Update Corvane+"_s);
        // The tag a failed update must leave in place; a finished one changes it to Close.
        button.setTag(u"Update"_s);
        server.setPlan({LoopbackServer::httpReply(200, kResponse)});
    }
    // The whole update runs inside this call, so the results can be checked as soon as it returns.
    void runTypeThree()
    {
        server::DownloadDriver driver(
            server::DriverSeams{session, base::Turn(), messages, status, button, progress, steps, [] {}},
            server::Endpoint{server.endpoint(), kSecret});
        driver.DownloadData(server::WindowRequest{3, 0, "12,40"_ba});
    }
    QStringList shown() const
    {
        QStringList texts;
        for (const base::ShownMessage &message : messages.shown)
            texts.append(message.text);
        return texts;
    }

    QTemporaryDir dir;
    LoopbackServer server;
    base::Session session;
    base::MemoryStatusLabel status;
    base::MemoryMainButton button;
    OrderedMessageBoxes messages{status};
    base::NoProgress progress;
    DeviceLink link;
    DeviceSteps steps{link};
};

// The operation after which the device goes away: right after golf.db.new has
// been staged and checked, when the copy of golf.inf.new is about to make sure of
// its folder.
qint64 operationsBeforeTheInfoCopy()
{
    // The same update on a device without faults, only to learn from its log at which position the
    // second copy begins.
    MemoryDevice dryRun;
    putOldPair(dryRun);
    UpdateRig rig(dryRun);
    rig.runTypeThree();
    const QStringList folderSteps = dryRun.log.filter(u"CeCreateDirectory"_s);
    // One folder step is expected for each of the two files. Any other number means the sequence
    // has changed, and -1 makes the check in the caller fail instead of placing the fault at a
    // wrong point.
    if (folderSteps.size() != 2)
        return -1;
    return dryRun.log.lastIndexOf(folderSteps.last());
}

} // namespace

class tst_DeviceOutcome : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
};

void tst_DeviceOutcome::outcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("done");

    const QString copyError = u"Error while trying to copy file to Corvane Ride. \r\n"_s;
    QTest::newRow("device answers throughout") << u"none"_s << QStringList() << true;
    QTest::newRow("device gone at the step")
        << u"gone at the step"_s << QStringList{copyError + u"1167 : The device is not connected."_s} << false;
    QTest::newRow("device gone between golf.db and golf.inf")
        << u"gone between"_s << QStringList{copyError + u"1167 : The device is not connected."_s} << false;
    QTest::newRow("golf.db held open") << u"held"_s << QStringList{copyError + u"32 : The file is in use."_s} << false;
    // This one fails on the local file and not in a copy to the device, so its text lacks the copy
    // prefix.
    QTest::newRow("staging file on a full disk") << u"full"_s << QStringList{u"61 Disk full"_s} << false;
}

void tst_DeviceOutcome::outcome()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(bool, done);

    MemoryDevice device;
    putOldPair(device);
    UpdateRig rig(device);
    if (fault == u"gone at the step") {
        device.goneAfter = 0;
    } else if (fault == u"gone between") {
        const qint64 survive = operationsBeforeTheInfoCopy();
        QVERIFY(survive > 0);
        device.goneAfter = survive;
    } else if (fault == u"held") {
        device.heldOpen = QStringList{kDb};
    } else if (fault == u"full") {
        // On Linux, writing to /dev/full fails as if the disk were full. Systems without it skip
        // the row.
        if (!QFileInfo(u"/dev/full"_s).exists())
            QSKIP("no /dev/full here");
        // The link has to be there before the run, so that the driver's write to this name goes to
        // the full device.
        QVERIFY(QFile::link(u"/dev/full"_s, rig.dir.filePath(u"mxCorvanePlus.dat"_s)));
    }

    rig.runTypeThree();
    // A device that went away is brought back, so that its files can be looked at below.
    device.reattach();

    QCOMPARE(rig.shown(), messages);
    const QString disconnected = i18n::pick(i18n::kDeviceDisconnected, 0);
    if (done) {
        QCOMPARE(rig.status.caption(), i18n::coursesDownloadedStatus(0));
        QCOMPARE(rig.button.tag(), u"Close"_s);
        // file() gives an optional, so a missing file fails the comparison as well as a wrong one.
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(kNewDb));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(infoFor(kNewDb, kNewDate)));
    } else {
        QCOMPARE(rig.status.caption(), disconnected);
        QCOMPARE(rig.button.tag(), u"Update"_s);
        QCOMPARE(rig.button.caption(), u"Update Corvane+"_s);
        // The message comes before the outcome.
        for (const QString &caption : rig.messages.captionsAtMessages)
            QVERIFY(caption != disconnected);
        // Holds for the fault between the two files too: the new database was only staged as
        // golf.db.new by then, and golf.db itself is still the old one.
        QCOMPARE(device.file(kDb), std::optional<QByteArray>(kOldDb));
        QCOMPARE(device.file(kInf), std::optional<QByteArray>(infoFor(kOldDb, QDate(2008, 12, 5))));
    }
    QCOMPARE(device.openHandles(), 0);
}

QTEST_GUILESS_MAIN(tst_DeviceOutcome)
#include "tst_DeviceOutcome.moc"
