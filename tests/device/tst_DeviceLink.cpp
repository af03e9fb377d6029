/*
 * Tests DeviceLink from connecting, through the search for serial.inf and the reading of the
 * serial number, to installing a course database and the checksums used for it. Most cases run on
 * a MemoryDevice, which can be told to fail at a chosen point and logs its operations; a few use a
 * FolderDevice on a temporary folder for what only a real file system has, such as links and
 * FIFOs. A Rig ties one link to a session, message boxes, a status label, a progress display and a
 * clock, and a test checks what the link left in them.
 */
#include "device/ContentChecksum.h"
#include "device/DeviceLink.h"
#include "device/FolderDevice.h"
#include "device/InfoFile.h"
#include "support/MemoryDevice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

// The line break belongs to the serial number: it is shown, hashed and compared exactly as read
// from the file.
const QByteArray kSerial = "CR-0042\r\n"_ba;
// The fixed date that the Rig hands to the link, so that the expected content of golf.inf can be
// worked out in advance.
const QDate kToday(2008, 12, 5);

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Keeps one entry per file copied. start() sets last back to 0, so a file that never advances is
// recorded as 0 and not with the amount of the file before it.
class RecordingProgress : public base::Progress {
public:
    void start(qint64 total) override
    {
        started.push_back(total);
        last = 0;
    }
    void advance(qint64 done) override { last = done; }
    void finish() override
    {
        reached.push_back(last);
        ++finished;
    }
    // The total of every start, and how far each got before it finished.
    std::vector<qint64> started;
    // Filled at finish(), so entry n belongs to entry n of started as long as each start is
    // finished before the next one.
    std::vector<qint64> reached;
    qint64 last = 0;
    int finished = 0;
};

// One link with everything it reports to. The link works on the members themselves, which is why a
// test can change the session before a call and read it afterwards. It is declared after the
// session, messages, status and progress because its initializer uses them, and its turn function
// holds the address of the Rig, so a Rig has to stay where it was made.
struct Rig {
    explicit Rig(WindowsCE &device)
        : ce(device)
    {
        session.strTempFolder = temp.path() + u'/';
        session.strDeviceDbFolder = u"\\DUVIRA\\DB\\"_s;
        session.strSerialNumber = kSerial;
        // Each reading moves the clock by 100 ms, so a pause lasts a known number of readings and
        // takes no real time.
        link.setClock([this] { return clock += 100; }, {});
        link.setToday([] { return kToday; });
    }
    // Writes a file on the desktop side and returns its path. A second call with the same name
    // replaces the content, which copyCreatesTheFolderSilently() uses to install twice.
    QString local(const QString &name, const QByteArray &bytes)
    {
        const QString path = temp.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    WindowsCE &ce;
    QTemporaryDir temp;
    base::Session session;
    base::RecordingMessageBoxes messages;
    base::MemoryStatusLabel status;
    RecordingProgress progress;
    // Counts how often the link gave the program a turn. Tests use it as a measure of work and of
    // pauses, and set it back to 0 between two measurements.
    int turns = 0;
    // An optional hook that runs inside a turn; walkGivesTurnsInItsOwnOrder() uses it to look at
    // the device in the middle of a walk.
    std::function<void()> onTurn;
    qint64 clock = 0;
    DeviceLink link{ce,
                    session,
                    base::Turn([this] {
                        ++turns;
                        if (onTurn)
                            onTurn();
                    }),
                    messages,
                    status,
                    progress};

    QStringList shownTexts() const
    {
        QStringList texts;
        for (const base::ShownMessage &shown : messages.shown)
            texts.append(shown.text);
        return texts;
    }
};

// Gives the bytes 3, 10, 17 and so on. As 7 and 256 share no factor, 256 bytes in a row hold every
// value once, zero and those above 127 included, so a copy that treats the data as text does not
// pass.
QByteArray bytesOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// The doubled backslash comes from a folder that already ends in one, as in the session, followed
// by "\golf.db".
const QString kDb = u"\\DUVIRA\\DB\\\\golf.db"_s;
const QString kInf = u"\\DUVIRA\\DB\\\\golf.inf"_s;
// The name under which a new database is staged. A failed install must not leave it behind as long
// as the device still answers.
const QString kDbNew = u"\\DUVIRA\\DB\\\\golf.db.new"_s;

} // namespace

class tst_DeviceLink : public QObject {
    Q_OBJECT

private slots:
    void connectDevice_data();
    void connectDevice();
    void versionText();

    void walk_data();
    void walk();
    void walkEndsAtTheFirstMatch();
    void walkOfADeepTree();
    void walkOfALargeFolderDeviceWithALinkLoop();
    void walkGivesTurnsInItsOwnOrder();
    void fifoSerialFileDoesNotBlockConnect();

    void serialLine_data();
    void serialLine();
    void serialFileProblems_data();
    void serialFileProblems();
    void serialFileIsCapped();
    void pauseGivesTurnsUntilTheTimeHasPassed();
    void connectResult_data();
    void connectResult();
    void connectPausesAsLongAsTheCallerSays();

    void copyBlocks_data();
    void copyBlocks();
    void copyRefusedAtCreate_data();
    void copyRefusedAtCreate();
    void copyStopsOnAFailedWrite_data();
    void copyStopsOnAFailedWrite();
    void installOfAMissingSourceCreatesNothing();
    void copyCreatesTheFolderSilently();

    void digest_data();
    void digest();

    void checksumOfAStreamInPieces_data();
    void checksumOfAStreamInPieces();
};

// The released column says whether CeRapiUninit is expected. A start that fails leaves nothing to
// release, while a start that got going and then timed out or reported a failure must be undone.
void tst_DeviceLink::connectDevice_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("released");
    QTest::newRow("connects") << int(MemoryDevice::Start::Connects) << true << false;
    QTest::newRow("start fails") << int(MemoryDevice::Start::InitFails) << false << false;
    QTest::newRow("no answer in time") << int(MemoryDevice::Start::NeverSignals) << false << true;
    QTest::newRow("connection result fails") << int(MemoryDevice::Start::ResultFails) << false << true;
}

void tst_DeviceLink::connectDevice()
{
    QFETCH(int, start);
    QFETCH(bool, connected);
    QFETCH(bool, released);
    MemoryDevice device;
    // The rows carry the enumerator as an int, a type that the test data can hold without
    // registration, and it is turned back here.
    device.start = MemoryDevice::Start(start);
    Rig rig(device);
    QCOMPARE(rig.link.ConnectDevice(), connected);
    QCOMPARE(device.log.contains(u"CeRapiUninit"_s), released);
    // A start that fails outright never gets to the wait, so the limit of 30 seconds is checked
    // for the other rows only.
    if (start != int(MemoryDevice::Start::InitFails))
        QCOMPARE(device.lastWaitMilliseconds, 30000u);
}

void tst_DeviceLink::versionText()
{
    MemoryDevice device;
    Rig rig(device);
    // The version text ends in a space, which is part of the expected value.
    QCOMPARE(rig.link.GetDeviceVersion(), u"5.1.1700 "_s);
    QVERIFY(rig.link.IsDeviceConnected());
    // Lets the device answer as many operations as it has already done, so the next one finds it
    // gone. The version is then empty and no error is raised.
    device.goneAfter = device.operations();
    QCOMPARE(rig.link.GetDeviceVersion(), QString());
    QVERIFY(!rig.link.IsDeviceConnected());

    // A folder device that is not there does not answer either.
    QTemporaryDir dir;
    FolderDevice folder(dir.filePath(u"absent"_s), [](int) {});
    Rig folderRig(folder);
    QVERIFY(!folderRig.link.ConnectDevice());
    QVERIFY(!folderRig.link.IsDeviceConnected());
}

void tst_DeviceLink::walk_data()
{
    // The files are listed in the order in which they are added, and the device lists them in that
    // order too. An empty appFolder means that the walk must not find anything.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("appFolder");

    QTest::newRow("serial file as the first entry")
        << QStringList{u"\\DUVIRA\\serial.inf"_s, u"\\DUVIRA\\other"_s} << u"\\DUVIRA\\"_s;
    QTest::newRow("serial file after others")
        << QStringList{u"\\Windows\\x.dll"_s, u"\\DUVIRA\\a"_s, u"\\DUVIRA\\serial.inf"_s} << u"\\DUVIRA\\"_s;
    // The comparison is exact in letter case, for the file as well as for the folder in the next
    // row.
    QTest::newRow("other letter case of the file")
        << QStringList{u"\\DUVIRA\\Serial.inf"_s, u"\\DUVIRA\\SERIAL.INF"_s} << QString();
    QTest::newRow("other letter case of the folder")
        << QStringList{u"\\duvira\\serial.inf"_s, u"\\Duvira\\serial.inf"_s} << QString();
    QTest::newRow("letter case skipped, exact one found")
        << QStringList{u"\\duvira\\serial.inf"_s, u"\\Card\\DUVIRA\\serial.inf"_s} << u"\\Card\\DUVIRA\\"_s;
    // \B is added before \A, so the result shows that the order of the listing decides and not the
    // alphabet.
    QTest::newRow("two DUVIRA folders, first listed wins")
        << QStringList{u"\\B\\DUVIRA\\serial.inf"_s, u"\\A\\DUVIRA\\serial.inf"_s} << u"\\B\\DUVIRA\\"_s;
    // \Card is listed first and is searched to the bottom before the walk turns to \DUVIRA,
    // although the second match lies nearer to the root.
    QTest::newRow("depth first, not nearest")
        << QStringList{u"\\Card\\Deep\\DUVIRA\\serial.inf"_s, u"\\DUVIRA\\serial.inf"_s} << u"\\Card\\Deep\\DUVIRA\\"_s;
    // The folder must be named DUVIRA as a whole; a name that just ends that way does not count.
    QTest::newRow("folder name only ending in DUVIRA") << QStringList{u"\\MYDUVIRA\\serial.inf"_s} << QString();
    QTest::newRow("no serial file") << QStringList{u"\\DUVIRA\\golf.db"_s} << QString();
    QTest::newRow("empty device") << QStringList{} << QString();
}

void tst_DeviceLink::walk()
{
    QFETCH(QStringList, files);
    QFETCH(QString, appFolder);
    MemoryDevice device;
    for (const QString &file : files)
        device.addFile(file, "SN");
    Rig rig(device);
    // The Rig presets this folder. It is cleared so that the value checked below can come only
    // from the walk, which adds "DB\" to the folder it found.
    rig.session.strDeviceDbFolder.clear();
    rig.link.FindSerialFile(u"\\"_s);
    QCOMPARE(rig.session.strDeviceAppFolder, appFolder);
    QCOMPARE(rig.session.blnSerialFound, !appFolder.isEmpty());
    QCOMPARE(rig.session.strDeviceDbFolder, appFolder.isEmpty() ? QString() : appFolder + u"DB\\"_s);
    // The walk must close each listing it opened, also when it stops in the middle of one at a
    // match.
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceLink::walkEndsAtTheFirstMatch()
{
    MemoryDevice device;
    device.addFile(u"\\DUVIRA\\serial.inf"_s, "SN");
    device.addFile(u"\\Later\\file"_s, "x");
    Rig rig(device);
    rig.link.FindSerialFile(u"\\"_s);
    QVERIFY(rig.session.blnSerialFound);
    // \Later is listed after \DUVIRA, so opening it would mean that the walk went on past its
    // match.
    QVERIFY(!device.log.contains(u"CeFindFirstFile \\Later\\*"_s));
    QCOMPARE(device.openHandles(), 0);

    // Already found: no walk at all.
    const qint64 before = device.operations();
    rig.link.FindSerialFile(u"\\"_s);
    QCOMPARE(device.operations(), before);
}

// Puts the serial file below 3,000 nested folders and expects the whole path back. A change to the
// walk must keep such depths working, without a limit on the nesting and without a listing left
// open.
void tst_DeviceLink::walkOfADeepTree()
{
    MemoryDevice device;
    QString deep = u"\\"_s;
    for (int level = 0; level < 3000; ++level)
        deep += u"d\\"_s;
    device.addFile(deep + u"DUVIRA\\serial.inf"_s, "SN");
    Rig rig(device);
    rig.link.FindSerialFile(u"\\"_s);
    QCOMPARE(rig.session.strDeviceAppFolder, deep + u"DUVIRA\\"_s);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceLink::walkOfALargeFolderDeviceWithALinkLoop()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"device"_s);
    // 100 folders of 1,000 files each, a link back to the root in every folder,
    // and the serial file in none of them but the last.
    for (int folder = 0; folder < 100; ++folder) {
        const QString path = root + u"/f%1"_s.arg(folder);
        QVERIFY(QDir().mkpath(path));
        // Each of these links leads back to the root, so a walk that followed them would enter the
        // same folders again through every one.
        QVERIFY(QFile::link(root, path + u"/up"_s));
        for (int file = 0; file < 1000; ++file) {
            QFile made(path + u"/e%1"_s.arg(file));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
    }
    // A link to its own folder, the shortest possible loop.
    QVERIFY(QFile::link(u"."_s, root + u"/loop"_s));
    QVERIFY(QDir().mkpath(root + u"/zz/DUVIRA"_s));
    QFile serial(root + u"/zz/DUVIRA/serial.inf"_s);
    QVERIFY(serial.open(QIODevice::WriteOnly));
    serial.write("FOLDER-SN");
    serial.close();

    FolderDevice device(root, [](int) {});
    Rig rig(device);
    // Searches, reads and pauses in one call; the 1000 ms add ten turns to those of the walk.
    rig.link.ReadDeviceSerial(1000);
    QCOMPARE(rig.session.strDeviceAppFolder, u"\\zz\\DUVIRA\\"_s);
    QCOMPARE(rig.session.strSerialNumber, "FOLDER-SN"_ba);
    // The walk takes a turn at every step of a listing: a walk that followed a link
    // back to the root would take many times the steps of the tree's own entries.
    const int entries = 100 * (1000 + 1) + 100 + 2 + 2;
    // The tree has 100 x 1001 files and links, 100 folders, the loop link and zz, and DUVIRA with
    // its file: 100,204 entries. The limit is twice that, 200,408 turns, which leaves ample room
    // for the pause but not for walking the tree again through its links.
    QVERIFY2(rig.turns <= 2 * entries, QByteArray::number(rig.turns).constData());
}

void tst_DeviceLink::walkGivesTurnsInItsOwnOrder()
{
    MemoryDevice device;
    // The listings expected of the walk: the root, then f0 to f49 in the order they were added,
    // and DUVIRA at the end.
    QStringList listings{u"CeFindFirstFile \\*"_s};
    for (int folder = 0; folder < 50; ++folder) {
        for (int file = 0; file < 20; ++file)
            device.addFile(u"\\f%1\\e%2"_s.arg(folder).arg(file), "x");
        listings.append(u"CeFindFirstFile \\f%1\\*"_s.arg(folder));
    }
    device.addFile(u"\\DUVIRA\\serial.inf"_s, "SN");
    listings.append(u"CeFindFirstFile \\DUVIRA\\*"_s);
    Rig rig(device);
    qint64 operationsAtLastTurn = 0;
    qint64 mostOperationsWithoutATurn = 0;
    // At each turn, takes the number of device operations since the turn before and keeps the
    // largest. Counting turns alone would not show a long stretch without one.
    rig.onTurn = [&] {
        mostOperationsWithoutATurn = std::max(mostOperationsWithoutATurn, device.operations() - operationsAtLastTurn);
        operationsAtLastTurn = device.operations();
    };
    rig.link.FindSerialFile(u"\\"_s);
    QCOMPARE(rig.session.strDeviceAppFolder, u"\\DUVIRA\\"_s);
    // Compares the order as well as the names, so a walk that visits the same folders in another
    // order fails.
    QCOMPARE(device.log.filter(u"CeFindFirstFile"_s), listings);
    // 1,052 entries, each one round trip to the device: a turn after every one.
    QVERIFY2(rig.turns >= 1052, qPrintable(QString::number(rig.turns)));
    // Up to two operations may lie between two turns. More than that would keep the program
    // waiting on the device for longer at a stretch.
    QVERIFY2(mostOperationsWithoutATurn <= 2, qPrintable(QString::number(mostOperationsWithoutATurn)));
}

// Opening a FIFO for reading normally blocks until a writer comes, and none does here. The calls
// run on a second thread so that a block becomes a failed test and not a test run that hangs.
void tst_DeviceLink::fifoSerialFileDoesNotBlockConnect()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(u"DUVIRA"_s)));
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"DUVIRA/serial.inf"_s));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    FolderDevice device(dir.path(), [](int) {});
    Rig rig(device);
    auto connect = std::async(std::launch::async, [&] {
        if (rig.link.ConnectDevice() && rig.link.IsDeviceConnected())
            rig.link.ReadDeviceSerial(1000);
    });
    // A bound against a hang only.
    if (connect.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); // lets the blocked open return
        // The thread uses the Rig and the device by reference, so it has to end before QFAIL
        // returns from the test and destroys them.
        connect.wait();
        QFAIL("Connect blocked on a FIFO named serial.inf");
    }
    // The walk goes by the name and accepts the FIFO as the serial file; the reading then refuses
    // it with the same message as for a missing file.
    QCOMPARE(rig.session.strDeviceAppFolder, u"\\DUVIRA\\"_s);
    QCOMPARE(rig.shownTexts(), QStringList{u"Serial number file not found"_s});
    QVERIFY(rig.session.strSerialNumber.isEmpty());
}

void tst_DeviceLink::serialLine_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("caption");
    // The caption is a text chosen by language followed by the serial number as it is, so the line
    // break of the file ends up in the label.
    QTest::newRow("English, line break kept") << 0 << "CR123\r\n"_ba << u"Corvane Ride Serial No. CR123\r\n"_s;
    QTest::newRow("French") << 1 << "7"_ba << u"Corvane Ride Numéro de Série 7"_s;
    QTest::newRow("Portuguese") << 7 << "7"_ba << u"Nº. de série Corvane Ride 7"_s;
    // Codes without a text of their own, here 6 and 99, fall back to English.
    QTest::newRow("South Africa is English") << 6 << "7"_ba << u"Corvane Ride Serial No. 7"_s;
    QTest::newRow("unknown code is English") << 99 << "7"_ba << u"Corvane Ride Serial No. 7"_s;
    // The bytes are read as Windows-1252, where E9 is é and 80 is the euro sign; as UTF-8 they
    // would not be valid, and as Latin-1 the 80 would be a control character.
    QTest::newRow("Windows-1252 bytes") << 0 << "\xe9\x80"_ba << u"Corvane Ride Serial No. é€"_s;
}

void tst_DeviceLink::serialLine()
{
    QFETCH(int, language);
    QFETCH(QByteArray, serial);
    QFETCH(QString, caption);
    MemoryDevice device;
    device.addFile(u"\\DUVIRA\\serial.inf"_s, serial);
    Rig rig(device);
    rig.session.intLanguage = qint16(language);
    rig.link.ReadDeviceSerial(1000);
    // The session keeps the raw bytes; the decoding is for the caption alone. The digest is taken
    // over the bytes, so a decoded copy here would change it.
    QCOMPARE(rig.session.strSerialNumber, serial);
    QCOMPARE(rig.status.caption(), caption);
    QCOMPARE(rig.status.fontSize, 12.0);
    QCOMPARE(rig.status.alignment, base::TextAlignment::Center);
    QVERIFY(rig.messages.shown.isEmpty());
    QVERIFY(rig.session.blnProceed);
    QVERIFY(rig.turns > 0);
}

// Three causes with one message. They differ in blnProceed, which only a failing read clears, and
// in the turns: one for the entry DUVIRA and one for serial.inf, or none on an empty device.
void tst_DeviceLink::serialFileProblems_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<bool>("proceedAfter");
    QTest::addColumn<int>("walkTurns");
    QTest::newRow("empty serial file") << true << false << true << 2;
    QTest::newRow("read fails") << true << true << false << 2;
    QTest::newRow("no serial file on the device") << false << false << true << 0;
}

void tst_DeviceLink::serialFileProblems()
{
    QFETCH(bool, withFile);
    QFETCH(bool, readsFail);
    QFETCH(bool, proceedAfter);
    QFETCH(int, walkTurns);
    MemoryDevice device;
    // The file holds "NEW" when reads fail, so finding "EARLIER" afterwards shows that neither the
    // new content nor an empty text was stored.
    if (withFile)
        device.addFile(u"\\DUVIRA\\serial.inf"_s, readsFail ? "NEW"_ba : QByteArray());
    device.failReads = readsFail;
    Rig rig(device);
    rig.session.blnProceed = true;
    rig.session.strSerialNumber = "EARLIER";
    rig.status.setCaption(u"before"_s);
    rig.link.ReadDeviceSerial(1000);

    QCOMPARE(rig.shownTexts(), QStringList{u"Serial number file not found"_s});
    QCOMPARE(rig.messages.shown.first().title, u"Corvane Ride Rizeza"_s);
    QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::None);
    // The label is left alone when there is no serial number to show.
    QCOMPARE(rig.status.caption(), u"before"_s);
    QCOMPARE(rig.session.blnProceed, proceedAfter);
    if (readsFail)
        QCOMPARE(rig.session.strSerialNumber, "EARLIER"_ba);
    // The walk's turns (one per step of the walk), and no pause.
    QCOMPARE(rig.turns, walkTurns);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceLink::serialFileIsCapped()
{
    MemoryDevice device;
    // A file of 1,048,576 bytes, of which no more than kTextFileLimit may be taken over, so that a
    // wrong or damaged file cannot fill the memory.
    device.addFile(u"\\DUVIRA\\serial.inf"_s, QByteArray(1 << 20, 'S'));
    Rig rig(device);
    rig.link.ReadDeviceSerial(1000);
    QCOMPARE(rig.session.strSerialNumber.size(), DeviceLink::kTextFileLimit);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceLink::pauseGivesTurnsUntilTheTimeHasPassed()
{
    MemoryDevice device;
    Rig rig(device);
    rig.link.Pause(1000); // the clock moves 100 ms per reading
    QCOMPARE(rig.turns, 10);
    rig.turns = 0;
    // A pause of 0 still gives one turn, because the turn comes before the time is compared. For
    // 1000 ms the same rule gives 1000 / 100 = 10.
    rig.link.Pause(0);
    QCOMPARE(rig.turns, 1);
}

// In the failure column 0 stands for no failure at all. An empty serial file is no failure either:
// its folder is found and reported, and only the outcome says that there is no number.
void tst_DeviceLink::connectResult_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("dbFolder");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("failure");
    const QStringList notFound{u"Serial number file not found"_s};
    using Outcome = ConnectResult::Outcome;
    QTest::newRow("ready") << u"ready"_s << int(Outcome::Ready) << kSerial << u"\\DUVIRA\\DB\\"_s << QStringList() << 0;
    QTest::newRow("no answer") << u"gone"_s << int(Outcome::NoAnswer) << QByteArray() << QString() << QStringList()
                               << 0;
    QTest::newRow("no serial file") << u"no serial file"_s << int(Outcome::NoSerial) << QByteArray() << QString()
                                    << notFound << 0;
    QTest::newRow("empty serial file") << u"empty serial file"_s << int(Outcome::NoSerial) << QByteArray()
                                       << u"\\DUVIRA\\DB\\"_s << notFound << 0;
    // The one row that carries an error: the file was found, so the folders are known, but reading
    // it failed with ReadFault.
    QTest::newRow("serial file unreadable") << u"read fails"_s << int(Outcome::NoSerial) << QByteArray()
                                            << u"\\DUVIRA\\DB\\"_s << notFound << int(CeError::ReadFault);
}

void tst_DeviceLink::connectResult()
{
    QFETCH(QString, device);
    QFETCH(int, outcome);
    QFETCH(QByteArray, serial);
    QFETCH(QString, dbFolder);
    QFETCH(QStringList, messages);
    QFETCH(int, failure);
    MemoryDevice handheld;
    if (device == u"ready" || device == u"read fails")
        handheld.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    else if (device == u"empty serial file")
        handheld.addFile(u"\\DUVIRA\\serial.inf"_s, QByteArray());
    handheld.failReads = device == u"read fails";
    // With 0 operations allowed, even the first one finds the device gone.
    if (device == u"gone")
        handheld.goneAfter = 0;
    Rig rig(handheld);
    // Removes the folder preset by the Rig, so that the one in the result has to come from this
    // connect.
    rig.session.strDeviceDbFolder.clear();
    // What an earlier Connect read never stands in for this device's serial number.
    rig.session.strSerialNumber = "EARLIER";

    const ConnectResult result = rig.link.connectHandheld(0);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.ready(), outcome == int(ConnectResult::Outcome::Ready));
    QCOMPARE(result.serialNumber, serial);
    QCOMPARE(result.dbFolder, dbFolder);
    QCOMPARE(result.appFolder, dbFolder.isEmpty() ? QString() : u"\\DUVIRA\\"_s);
    QCOMPARE(result.messages, messages);
    QCOMPARE(rig.shownTexts(), messages);
    QCOMPARE(result.failure ? result.failure->number() : 0, failure);
    // Without an answer there must be no search, and the session keeps the earlier number.
    if (device == u"gone") {
        QVERIFY(handheld.log.filter(u"CeFindFirstFile"_s).isEmpty());
        QCOMPARE(rig.session.strSerialNumber, "EARLIER"_ba);
    } else {
        // After an answer the earlier number is gone even if the read fails, and the session holds
        // an empty one. ReadDeviceSerial() called on its own keeps it in that case, as
        // serialFileProblems() shows, so connectHandheld() has to clear it beforehand.
        QCOMPARE(rig.session.strSerialNumber, serial);
    }
    QCOMPARE(handheld.openHandles(), 0);
}

// The pause on the serial number is the caller's: the window waits for a person to
// read it, the command line does not wait.
void tst_DeviceLink::connectPausesAsLongAsTheCallerSays()
{
    MemoryDevice handheld;
    handheld.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    Rig rig(handheld);
    QVERIFY(rig.link.connectHandheld(0).ready());
    // Holds the turns of the walk plus one for the pause of 0. The second connect must walk the
    // device again to come out at exactly nine more; if it kept the earlier find, the walk's turns
    // would be missing from the difference.
    const int turnsWithoutPause = rig.turns;
    rig.turns = 0;
    QVERIFY(rig.link.connectHandheld(1000).ready());
    // The clock moves 100 ms per reading: ten turns for a second, one for none.
    QCOMPARE(rig.turns - turnsWithoutPause, 9);
    QCOMPARE(rig.status.caption(), u"Corvane Ride Serial No. CR-0042\r\n"_s);
}

// The copy of a file to the device, as the course-database step makes it: golf.db
// staged and then golf.inf, each in blocks of 2048 bytes.
void tst_DeviceLink::copyBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<std::vector<quint32>>("blocks");
    // An empty database causes no write at all, yet the file must exist afterwards and golf.inf is
    // still written.
    QTest::newRow("empty") << 0 << std::vector<quint32>{};
    QTest::newRow("one byte") << 1 << std::vector<quint32>{1};
    QTest::newRow("one block") << 2048 << std::vector<quint32>{2048};
    QTest::newRow("one block and a byte") << 2049 << std::vector<quint32>{2048, 1};
    QTest::newRow("two blocks") << 4096 << std::vector<quint32>{2048, 2048};
    // 7000 bytes make three blocks of 2048, which is 6144, and a last one of 856.
    QTest::newRow("three blocks and some") << 7000 << std::vector<quint32>{2048, 2048, 2048, 856};
}

void tst_DeviceLink::copyBlocks()
{
    QFETCH(int, size);
    QFETCH(std::vector<quint32>, blocks);
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    Rig rig(device);
    const QByteArray bytes = bytesOf(size);
    // What golf.inf has to contain: the date and the MD5 of the database bytes followed directly
    // by the serial number.
    const QByteArray info = InfoFile::of(kToday, md5Hex(bytes + kSerial)).content();
    rig.session.blnProceed = true;
    const InstallResult result = rig.link.installCourseDatabase(rig.local(u"source"_s, bytes));
    // The database goes first and the info file last, in a single write as it fits into one block.
    // Until golf.inf is written the device has no info that vouches for the new database.
    std::vector<quint32> expectedWrites = blocks;
    expectedWrites.push_back(quint32(info.size()));
    QCOMPARE(device.writeSizes, expectedWrites);
    // Each file made durable before it counts as copied.
    QCOMPARE(device.log.filter(u"CeFlushFileBuffers"_s).size(), 2);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>(bytes));
    QCOMPARE(device.file(kInf), std::optional<QByteArray>(info));
    QVERIFY(rig.messages.shown.isEmpty());
    // Each file has a progress run of its own that starts with its size and ends at it, 0 for the
    // empty database.
    QCOMPARE(rig.progress.started, (std::vector<qint64>{qint64(size), qint64(info.size())}));
    QCOMPARE(rig.progress.reached, (std::vector<qint64>{qint64(size), qint64(info.size())}));
    QCOMPARE(device.openHandles(), 0);

    QVERIFY(result.written);
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
    QCOMPARE(result.info.content(), info);
    QVERIFY(!result.failure);
    QVERIFY(result.messages.isEmpty());
    QVERIFY(rig.session.blnProceed);
}

// The numbers are Windows error codes. Three have a text of their own and any other, here 5, gets
// the general one; the texts are compared character by character.
void tst_DeviceLink::copyRefusedAtCreate_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("file exists") << 80 << u"A file already exists with the specified name."_s;
    QTest::newRow("invalid parameter") << 87 << u"A parameter was invalid."_s;
    QTest::newRow("device full") << 112 << u"Disk if Full."_s;
    QTest::newRow("other") << 5 << u"An unknown error occurred."_s;
}

void tst_DeviceLink::copyRefusedAtCreate()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    MemoryDevice device;
    // The old info matches the old database, so the device starts with a whole pair and must still
    // report one after the refused install.
    const QByteArray oldInfo = InfoFile::of(QDate(2008, 12, 5), md5Hex("old database" + kSerial)).content();
    device.addFile(kDb, "old database");
    device.addFile(kInf, oldInfo);
    // The limit is set to what the device already uses, so there is no room for a new file and the
    // create itself reports 112.
    if (fault == 112)
        device.capacity = device.usedBytes(); // a full device, not a refused create
    else
        device.createError = quint32(fault);
    Rig rig(device);
    rig.session.blnProceed = true;
    const InstallResult result = rig.link.installCourseDatabase(rig.local(u"source"_s, bytesOf(5000)));
    QCOMPARE(rig.shownTexts(), QStringList{message});
    QCOMPARE(rig.messages.shown.first().title, u"Corvane Ride Rizeza"_s);
    QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::None);
    // The old database survives because the new one is staged under another name; golf.db is not
    // touched until the copy is complete.
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("old database"));
    QCOMPARE(device.file(kInf), std::optional<QByteArray>(oldInfo));
    QVERIFY(!device.exists(kDbNew));
    QVERIFY(device.writeSizes.empty());

    QVERIFY(!result.written);
    QVERIFY(result.failure);
    QCOMPARE(result.failure->number(), fault);
    QCOMPARE(result.messages, QStringList{message});
    // The old pair is what the device holds.
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Whole));
    // The info stays empty, since nothing was installed that it could describe.
    QVERIFY(result.info.digest.isEmpty());
    QVERIFY(!rig.session.blnProceed);
}

// The writes column counts attempts, the failing one included: refused and short writes stop at
// the first, the full device at the third (2048 + 2048 + 904 of 5000), and the device that goes
// away at the second. A short write is reported like a refused one, with 29.
void tst_DeviceLink::copyStopsOnAFailedWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("writes");
    QTest::newRow("write refused") << u"refuse"_s
                                   << u"Error while trying to copy file to Corvane Ride. \r\n"
                                      u"29 : The system cannot write to the specified device."_s
                                   << 1;
    QTest::newRow("write cut short") << u"short"_s
                                     << u"Error while trying to copy file to Corvane Ride. \r\n"
                                        u"29 : The system cannot write to the specified device."_s
                                     << 1;
    QTest::newRow("device fills up") << u"full"_s
                                     << u"Error while trying to copy file to Corvane Ride. \r\n"
                                        u"112 : There is not enough space on the disk."_s
                                     << 3;
    QTest::newRow("device gone") << u"gone"_s
                                 << u"Error while trying to copy file to Corvane Ride. \r\n"
                                    u"1167 : The device is not connected."_s
                                 << 2;
}

void tst_DeviceLink::copyStopsOnAFailedWrite()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(int, writes);
    // Almost 49 blocks, so each of the faults strikes long before the copy could be done.
    const QByteArray bytes = bytesOf(100000);
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    if (fault == u"refuse") {
        device.refuseWrites = true;
    } else if (fault == u"short") {
        device.writeLimit = 100;
    } else if (fault == u"full") {
        device.capacity = 5000;
    } else {
        // Gone right after the first block: as many operations as a whole install
        // makes up to its first write.
        MemoryDevice rehearsal;
        rehearsal.addFolder(u"\\DUVIRA\\DB"_s);
        Rig rehearsalRig(rehearsal);
        rehearsalRig.link.installCourseDatabase(rehearsalRig.local(u"source"_s, bytes));
        // The log has one entry per operation and counts from 0, so a first write at position n
        // means n + 1 operations up to and including it. Both rigs make the same calls, which is
        // what lets the rehearsal predict the moment.
        const qsizetype firstWrite = rehearsal.log.indexOf(QRegularExpression(u"CeWriteFile .*"_s));
        QVERIFY(firstWrite > 0);
        device.goneAfter = firstWrite + 1;
    }
    Rig rig(device);
    const InstallResult result = rig.link.installCourseDatabase(rig.local(u"source"_s, bytes));
    QCOMPARE(rig.shownTexts(), QStringList{message});
    QCOMPARE(int(device.writeSizes.size()), writes);
    QVERIFY(!result.written);
    QVERIFY(result.failure);
    // section() from field 1 takes what follows the line break, for example "112 : There is not
    // enough space on the disk.", so the result has to carry the same number and text that the
    // user saw.
    QCOMPARE(u"%1 : %2"_s.arg(result.failure->number()).arg(result.failure->description()),
             message.section(u"\r\n"_s, 1));
    QCOMPARE(result.messages, QStringList{message});
    // A device gone cannot say what it holds; one that answers holds no pair.
    QCOMPARE(result.pairState,
             fault == u"gone" ? std::optional<InstalledPair::State>()
                              : std::optional<InstalledPair::State>(InstalledPair::State::Absent));
    // Brings a device that had gone back, so that its files can be looked at.
    device.reattach();
    // A device that is gone cannot be told to delete the staged file, so its absence is required
    // in the other three rows only.
    if (fault != u"gone")
        QVERIFY(!device.exists(kDbNew)); // no torn copy left behind
    QVERIFY(!device.exists(kDb));
    QCOMPARE(device.openHandles(), 0);
    // The progress display is closed even though the copy failed, and no second run starts for
    // golf.inf.
    QCOMPARE(rig.progress.finished, 1);
}

void tst_DeviceLink::installOfAMissingSourceCreatesNothing()
{
    MemoryDevice device;
    device.addFolder(u"\\DUVIRA\\DB"_s);
    Rig rig(device);
    // The path lies in the temporary folder but no file was made there. The link must notice this
    // before it creates anything on the device, and it shows the message with the critical icon,
    // unlike the refusals at create.
    const InstallResult result = rig.link.installCourseDatabase(rig.temp.filePath(u"missing"_s));
    QCOMPARE(rig.shownTexts(), QStringList{u"53 File not found"_s});
    QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::Critical);
    QVERIFY(device.writeSizes.empty());
    QVERIFY(!device.exists(kDbNew));
    QVERIFY(!result.written);
    QCOMPARE(result.failure ? result.failure->number() : 0, 53);
}

void tst_DeviceLink::copyCreatesTheFolderSilently()
{
    MemoryDevice device;
    // Only the parent exists; the install has to make the DB folder itself, and the second install
    // finds it there and replaces the database without a message.
    device.addFolder(u"\\DUVIRA"_s);
    Rig rig(device);
    QVERIFY(rig.link.installCourseDatabase(rig.local(u"source"_s, "abc")).written);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("abc"));
    QVERIFY(rig.link.installCourseDatabase(rig.local(u"source"_s, "def")).written);
    QCOMPARE(device.file(kDb), std::optional<QByteArray>("def"));
    QVERIFY(rig.messages.shown.isEmpty());

    // A folder that cannot be made ends the copy with one message, the copy's.
    MemoryDevice bare;
    Rig bareRig(bare);
    const InstallResult result = bareRig.link.installCourseDatabase(bareRig.local(u"source"_s, "abc"));
    const QString message = u"Error while trying to copy file to Corvane Ride. \r\n3 : The system cannot find "
                            u"the path specified."_s;
    QCOMPARE(bareRig.shownTexts(), QStringList{message});
    QVERIFY(bare.writeSizes.empty());
    QVERIFY(!bare.exists(kDbNew));
    QVERIFY(!result.written);
    QCOMPARE(result.messages, QStringList{message});
    QCOMPARE(result.pairState, std::optional<InstalledPair::State>(InstalledPair::State::Absent));
}

// The digest covers the file and then the serial number as one stream, so "ab" with "c" gives the
// same value as "abc" alone. The turns follow the file's size, one for each full 64 bytes, and
// none for a smaller file.
void tst_DeviceLink::digest_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<int>("turns");
    // RFC 1321 test values: MD5("") and MD5("abc").
    QTest::newRow("empty database and serial")
        << QByteArray() << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"_ba << 0;
    QTest::newRow("empty database") << QByteArray() << "abc"_ba
                                    << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    QTest::newRow("empty serial") << "abc"_ba << QByteArray() << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    QTest::newRow("split across both") << "ab"_ba
                                       << "c"_ba
                                       << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    const QByteArray block = bytesOf(128);
    // 128 bytes are exactly two pieces of 64, hence two turns; the serial number that follows adds
    // none.
    QTest::newRow("multiple of 64") << block << "SN\r\n"_ba
                                    << QCryptographicHash::hash(block + "SN\r\n", QCryptographicHash::Md5).toHex() << 2;
    const QByteArray large = bytesOf(200000);
    // 200,000 / 64 = 3125 turns. The size is also well above 64 KiB, so the data cannot pass in
    // one read of that size.
    QTest::newRow("across read chunks") << large << "SN"_ba
                                        << QCryptographicHash::hash(large + "SN", QCryptographicHash::Md5).toHex()
                                        << 3125;
}

void tst_DeviceLink::digest()
{
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, digest);
    QFETCH(int, turns);
    MemoryDevice device;
    Rig rig(device);
    QCOMPARE(rig.link.MD5FileAndText(rig.local(u"db"_s, database), serial), digest);
    QCOMPARE(rig.turns, turns);
}

// The check of a staged golf.db compares checksums of the same bytes read in
// pieces of different sizes (64 bytes, 64 KiB, what the device returns).
void tst_DeviceLink::checksumOfAStreamInPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");

    // Values spread over the whole byte range, so that the checks below change bytes of many
    // kinds.
    QByteArray mixed(1000, Qt::Uninitialized);
    for (int i = 0; i < mixed.size(); ++i)
        mixed[i] = char((i * 37 + 11) % 256);
    QTest::newRow("empty, whole") << QByteArray() << 1;
    QTest::newRow("7 bytes one at a time") << "abcdefg"_ba << 1;
    // The last piece is shorter than the others: 333 pieces of 3 and one of 1; in the next row 15
    // pieces of 64 and one of 40.
    QTest::newRow("1000 bytes in 3s") << mixed << 3;
    QTest::newRow("1000 bytes in 64s") << mixed << 64;
    QTest::newRow("1000 bytes in 999 and 1") << mixed << 999;
}

void tst_DeviceLink::checksumOfAStreamInPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    ContentChecksum whole;
    whole.add(bytes);
    ContentChecksum pieces;
    // The smaller of the piece size and the bytes left keeps the last slice inside the data. For
    // an empty input the loop does not run, and a checksum without any add() must equal one that
    // was given an empty array.
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        pieces.add(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(piece, bytes.size() - at)));
    QCOMPARE(pieces.value(), whole.value());

    // Any byte changed, a zero byte added or the last byte taken away gives another value.
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray changed = bytes;
        // Flips the lowest bit of one byte at a time, at each position in turn, so a position that
        // the checksum ignored would be named in the failure.
        changed[at] = char(changed[at] ^ 0x01);
        ContentChecksum other;
        other.add(changed);
        QVERIFY2(other.value() != whole.value(), qPrintable(u"byte %1"_s.arg(at)));
    }
    ContentChecksum longer;
    // A zero byte at the end adds nothing to a plain sum, so this requires the length to count as
    // well.
    longer.add(bytes + QByteArray(1, '\0'));
    QVERIFY(longer.value() != whole.value());
    // An empty input has no last byte to take away.
    if (!bytes.isEmpty()) {
        ContentChecksum shorter;
        shorter.add(QByteArrayView(bytes).chopped(1));
        QVERIFY(shorter.value() != whole.value());
    }
}

QTEST_GUILESS_MAIN(tst_DeviceLink)
#include "tst_DeviceLink.moc"
