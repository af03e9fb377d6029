/*
 * Runs DeviceConnection against a device in memory, a folder on disk and two scripted listings,
 * and checks what a connect reports: whether the handheld answered, which folder holds the serial
 * file and what number was read from it. Rig puts DeviceFiles between the device and the
 * connection and counts the turns given during the walk. The call log of the memory device shows
 * which folders were listed, and its count of open handles shows that a walk left nothing open,
 * also when it ended early. Rows for a test come from the slot of the same name ending in _data,
 * which Qt Test runs first.
 */
#include "device/DeviceConnection.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/ForwardingDevice.h"
#include "support/MemoryDevice.h"
#include "support/RecordingSeams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace device;

// The connection with a handheld: its start, whether it answers, the walk of its
// file system for DUVIRA\serial.inf and the serial number.

namespace {

// The line end belongs to the value: connectResult expects the number back with its CR and LF, so
// the read must not trim it.
const QByteArray kSerial = "CR-0042\r\n"_ba;

// The order of the members matters. files is built from progress and connection from files, so
// each has to be declared after what it takes. The lambda holds this, so a Rig must stay where it
// was built.
struct Rig {
    explicit Rig(WindowsCE &device)
        : files(device, base::Turn([this] {
                    // Counted before the callback runs, so a callback that looks at turns sees the
                    // current one included.
                    ++turns;
                    if (onTurn)
                        onTurn();
                }),
                progress)
    {
    }

    int turns = 0;
    // Empty unless a test sets it. Calling an empty std::function throws, hence the check before
    // the call.
    std::function<void()> onTurn;
    base::NoProgress progress;
    DeviceFiles files;
    DeviceConnection connection{files};
};

CeFindData folderEntry(const QString &name)
{
    CeFindData data;
    data.dwFileAttributes = CeAttribute::Directory;
    // At most 259 UTF-16 units are copied, so a longer name is cut short instead of running on
    // past that point.
    std::copy_n(name.utf16(), std::min<qsizetype>(name.size(), 259), data.cFileName);
    return data;
}

// A device whose every listing starts with entries that lead elsewhere: its own
// folder, its parent, and names of several parts. Below it, a memory device.
class HostileListing : public ForwardingDevice {
public:
    explicit HostileListing(MemoryDevice &device)
        : device_(device)
    {
    }

    // Asks the real device first, then hands out "." at once and queues the rest. The caller sees
    // ".", "..", "Up\..", "Card/DUVIRA", "..\DUVIRA\serial.inf" and only then the first real
    // entry. All five invented names carry the folder attribute, so only their names can keep a
    // walk from going into them.
    CeHandle CeFindFirstFile(const QString &pattern, CeFindData &data) override
    {
        CeFindData first;
        const CeHandle listing = device_.CeFindFirstFile(pattern, first);
        // A listing that did not open gets no queue and no invented entries, so the caller sees
        // the same failure as from the device itself.
        if (listing == kInvalidHandle)
            return listing;
        std::deque<CeFindData> &queue = pending_[listing];
        for (const QString &name : {u".."_s, u"Up\\.."_s, u"Card/DUVIRA"_s, u"..\\DUVIRA\\serial.inf"_s})
            queue.push_back(folderEntry(name));
        // The device has already given up this entry and will not list it again; without the queue
        // it would be lost.
        queue.push_back(first);
        data = folderEntry(u"."_s);
        return listing;
    }

    qint32 CeFindNextFile(CeHandle listing, CeFindData &data) override
    {
        std::deque<CeFindData> &queue = pending_[listing];
        // Once the invented entries and the saved first one are used up, the device carries on
        // from its second entry.
        if (queue.empty())
            return device_.CeFindNextFile(listing, data);
        data = queue.front();
        queue.pop_front();
        return 1;
    }

private:
    // The target is the memory device whatever the call, so the reads of the serial file end up
    // there too.
    WindowsCE *route(const CeCallInfo &) override { return &device_; }

    MemoryDevice &device_;
    // Kept per listing handle, because a walk can open a subfolder while the listing of its parent
    // is still in progress.
    std::map<CeHandle, std::deque<CeFindData>> pending_;
};

// A device of endless folders: every folder lists ten folders, and nothing else.
class EndlessFolders : public ForwardingDevice {
public:
    explicit EndlessFolders(MemoryDevice &device)
        : device_(device)
    {
    }

    // Ignores the pattern, so any path lists the same ten folders and the tree has no bottom. Only
    // a bound of the walk can end it.
    CeHandle CeFindFirstFile(const QString &, CeFindData &data) override
    {
        ++listings;
        data = folderEntry(u"d0"_s);
        // d0 is handed out right here, so the next number for this listing is 1. Handles count up
        // from 1 and are not used again, which keeps two listings apart.
        next_[++lastListing_] = 1;
        return lastListing_;
    }

    qint32 CeFindNextFile(CeHandle listing, CeFindData &data) override
    {
        int &next = next_[listing];
        // Numbers 0 to 9 have been given, so the listing is at its end. Its record stays until
        // CeFindClose, so a listing read to the end but not closed still counts as open.
        if (next == 10)
            return 0;
        data = folderEntry(u"d"_s + QString::number(next++));
        return 1;
    }

    // erase returns how many records it removed: 1 for the first close of a listing, 0 for a
    // second close or an unknown handle, which is then reported as a failure.
    qint32 CeFindClose(CeHandle listing) override { return next_.erase(listing) == 1 ? 1 : 0; }

    qint64 listings = 0;
    int openListings() const { return int(next_.size()); }

private:
    WindowsCE *route(const CeCallInfo &) override { return &device_; }

    MemoryDevice &device_;
    CeHandle lastListing_ = 0;
    std::map<CeHandle, int> next_;
};

} // namespace

// Each test builds its own devices and connections, so the tests can run alone or in any order.
class tst_DeviceConnection : public QObject {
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
    void walkPassesOverNamesThatLeadElsewhere();
    void walkStopsAtItsBounds_data();
    void walkStopsAtItsBounds();

    void serialFileProblems_data();
    void serialFileProblems();
    void serialFileIsCapped();
    void connectResult_data();
    void connectResult();
    void turnedAwayByTheLink_data();
    void turnedAwayByTheLink();
};

void tst_DeviceConnection::connectDevice_data()
{
    // start carries a MemoryDevice::Start as an int and is cast back in the test. released tells
    // whether CeRapiUninit is expected: a start that failed outright has nothing to undo, a start
    // that was under way and then timed out or gave a bad result has, and a good connection stays
    // open.
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("released");
    QTest::newRow("connects") << int(MemoryDevice::Start::Connects) << true << false;
    QTest::newRow("start fails") << int(MemoryDevice::Start::InitFails) << false << false;
    QTest::newRow("no answer in time") << int(MemoryDevice::Start::NeverSignals) << false << true;
    QTest::newRow("connection result fails") << int(MemoryDevice::Start::ResultFails) << false << true;
}

void tst_DeviceConnection::connectDevice()
{
    QFETCH(int, start);
    QFETCH(bool, connected);
    QFETCH(bool, released);
    MemoryDevice device;
    device.start = MemoryDevice::Start(start);
    Rig rig(device);
    QCOMPARE(rig.connection.ConnectDevice(), connected);
    QCOMPARE(device.log.contains(u"CeRapiUninit"_s), released);
    // A start that fails outright is left out, as there is no wait to check. The others have to
    // wait for at most 30,000 ms, that is 30 seconds.
    if (start != int(MemoryDevice::Start::InitFails))
        QCOMPARE(device.lastWaitMilliseconds, 30000u);
}

void tst_DeviceConnection::versionText()
{
    MemoryDevice device;
    Rig rig(device);
    // The space at the end is part of the expected text.
    QCOMPARE(rig.connection.GetDeviceVersion(), u"5.1.1700 "_s);
    QVERIFY(rig.connection.IsDeviceConnected());
    // goneAfter is the number of operations the device still answers. Set to the count already
    // made, it lets the very next one fail.
    device.goneAfter = device.operations();
    QCOMPARE(rig.connection.GetDeviceVersion(), QString());
    QVERIFY(!rig.connection.IsDeviceConnected());

    // A folder device that is not there does not answer either.
    QTemporaryDir dir;
    // The folder is never created in the temporary directory, so this stands for a device that is
    // missing from the beginning.
    FolderDevice folder(dir.filePath(u"absent"_s), [](int) {});
    Rig folderRig(folder);
    QVERIFY(!folderRig.connection.ConnectDevice());
    QVERIFY(!folderRig.connection.IsDeviceConnected());
}

void tst_DeviceConnection::walk_data()
{
    // Files are added to the device in the order written, and the rows count on listings keeping
    // that order. An empty appFolder means that no match is expected.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("appFolder");

    QTest::newRow("serial file as the first entry")
        << QStringList{u"\\DUVIRA\\serial.inf"_s, u"\\DUVIRA\\other"_s} << u"\\DUVIRA\\"_s;
    QTest::newRow("serial file after others")
        << QStringList{u"\\Windows\\x.dll"_s, u"\\DUVIRA\\a"_s, u"\\DUVIRA\\serial.inf"_s} << u"\\DUVIRA\\"_s;
    // Neither spelling matches, since the comparison is exact in letter case for the file and, in
    // the next row, for the folder.
    QTest::newRow("other letter case of the file")
        << QStringList{u"\\DUVIRA\\Serial.inf"_s, u"\\DUVIRA\\SERIAL.INF"_s} << QString();
    QTest::newRow("other letter case of the folder")
        << QStringList{u"\\duvira\\serial.inf"_s, u"\\Duvira\\serial.inf"_s} << QString();
    QTest::newRow("letter case skipped, exact one found")
        << QStringList{u"\\duvira\\serial.inf"_s, u"\\Card\\DUVIRA\\serial.inf"_s} << u"\\Card\\DUVIRA\\"_s;
    QTest::newRow("two DUVIRA folders, first listed wins")
        << QStringList{u"\\B\\DUVIRA\\serial.inf"_s, u"\\A\\DUVIRA\\serial.inf"_s} << u"\\B\\DUVIRA\\"_s;
    // Card is listed before DUVIRA, so everything below it is searched first and the match three
    // levels down beats the one directly under the root.
    QTest::newRow("depth first, not nearest")
        << QStringList{u"\\Card\\Deep\\DUVIRA\\serial.inf"_s, u"\\DUVIRA\\serial.inf"_s} << u"\\Card\\Deep\\DUVIRA\\"_s;
    // The path ends in "DUVIRA\serial.inf", so a plain test of its ending would accept it. The
    // whole folder name has to match.
    QTest::newRow("folder name only ending in DUVIRA") << QStringList{u"\\MYDUVIRA\\serial.inf"_s} << QString();
    QTest::newRow("no serial file") << QStringList{u"\\DUVIRA\\golf.db"_s} << QString();
    QTest::newRow("empty device") << QStringList{} << QString();
}

void tst_DeviceConnection::walk()
{
    QFETCH(QStringList, files);
    QFETCH(QString, appFolder);
    MemoryDevice device;
    for (const QString &file : files)
        device.addFile(file, "SN");
    Rig rig(device);
    QCOMPARE(rig.connection.FindSerialFile(u"\\"_s), !appFolder.isEmpty());
    QCOMPARE(rig.connection.handheld().strDeviceAppFolder, appFolder);
    QCOMPARE(rig.connection.handheld().strDeviceDbFolder, appFolder.isEmpty() ? QString() : appFolder + u"DB\\"_s);
    QCOMPARE(device.openHandles(), 0);
}

// Later is added after DUVIRA, so a walk that went on past the match would list it and leave a
// line in the log.
void tst_DeviceConnection::walkEndsAtTheFirstMatch()
{
    MemoryDevice device;
    device.addFile(u"\\DUVIRA\\serial.inf"_s, "SN");
    device.addFile(u"\\Later\\file"_s, "x");
    Rig rig(device);
    QVERIFY(rig.connection.FindSerialFile(u"\\"_s));
    QVERIFY(!device.log.contains(u"CeFindFirstFile \\Later\\*"_s));
    QCOMPARE(device.openHandles(), 0);

    // The stop flag belongs to one walk: the next walk looks again, and stops at the
    // same first match.
    device.log.clear();
    QVERIFY(rig.connection.FindSerialFile(u"\\"_s));
    QCOMPARE(rig.connection.handheld().strDeviceAppFolder, u"\\DUVIRA\\"_s);
    // The log was cleared, so this line proves that the second walk went to the device and did not
    // answer from the first result.
    QVERIFY(device.log.contains(u"CeFindFirstFile \\*"_s));
    QVERIFY(!device.log.contains(u"CeFindFirstFile \\Later\\*"_s));
}

// Each level adds two characters, so the path has 1 + 3000 * 2 = 6,001 characters before DUVIRA.
// This fails for a walk that cuts long paths or that runs out of stack by calling itself once per
// level.
void tst_DeviceConnection::walkOfADeepTree()
{
    MemoryDevice device;
    QString deep = u"\\"_s;
    for (int level = 0; level < 3000; ++level)
        deep += u"d\\"_s;
    device.addFile(deep + u"DUVIRA\\serial.inf"_s, "SN");
    Rig rig(device);
    rig.connection.FindSerialFile(u"\\"_s);
    QCOMPARE(rig.connection.handheld().strDeviceAppFolder, deep + u"DUVIRA\\"_s);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceConnection::walkOfALargeFolderDeviceWithALinkLoop()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"device"_s);
    // 100 folders of 1,000 files each, a link back to the root in every folder,
    // and the serial file in none of them but the last.
    for (int folder = 0; folder < 100; ++folder) {
        const QString path = root + u"/f%1"_s.arg(folder);
        QVERIFY(QDir().mkpath(path));
        // Followed, this link would make the root appear again inside each of the 100 folders, and
        // so on without end.
        QVERIFY(QFile::link(root, path + u"/up"_s));
        for (int file = 0; file < 1000; ++file) {
            QFile made(path + u"/e%1"_s.arg(file));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
    }
    QVERIFY(QFile::link(u"."_s, root + u"/loop"_s));
    QVERIFY(QDir().mkpath(root + u"/zz/DUVIRA"_s));
    QFile serial(root + u"/zz/DUVIRA/serial.inf"_s);
    QVERIFY(serial.open(QIODevice::WriteOnly));
    serial.write("FOLDER-SN");
    // Closed before the walk starts, because QFile can hold written bytes in its buffer until
    // then.
    serial.close();

    FolderDevice device(root, [](int) {});
    Rig rig(device);
    // Goes straight to the walk and the read, without ConnectDevice before it.
    const ConnectOutcome read = rig.connection.ReadDeviceSerial();
    QVERIFY(read.ready());
    QCOMPARE(read.handheld.strDeviceAppFolder, u"\\zz\\DUVIRA\\"_s);
    QCOMPARE(read.handheld.strSerialNumber, "FOLDER-SN"_ba);
    // The walk takes a turn at every step of a listing: a walk that followed a link
    // back to the root would take many times the steps of the tree's own entries.
    const int entries = 100 * (1000 + 1) + 100 + 2 + 2;
    // The sum is 100 * 1,001 files and links, 100 numbered folders, loop and zz in the root, then
    // DUVIRA and serial.inf: 100,204 entries, so at most 200,408 turns. The factor of two leaves
    // room for turns beyond one per entry.
    QVERIFY2(rig.turns <= 2 * entries, QByteArray::number(rig.turns).constData());
}

void tst_DeviceConnection::walkGivesTurnsInItsOwnOrder()
{
    MemoryDevice device;
    QStringList listings{u"CeFindFirstFile \\*"_s};
    for (int folder = 0; folder < 50; ++folder) {
        for (int file = 0; file < 20; ++file)
            device.addFile(u"\\f%1\\e%2"_s.arg(folder).arg(file), "x");
        listings.append(u"CeFindFirstFile \\f%1\\*"_s.arg(folder));
    }
    // Added last, so the walk has to pass through all fifty folders before it finds the match.
    device.addFile(u"\\DUVIRA\\serial.inf"_s, "SN");
    listings.append(u"CeFindFirstFile \\DUVIRA\\*"_s);
    Rig rig(device);
    qint64 operationsAtLastTurn = 0;
    qint64 mostOperationsWithoutATurn = 0;
    rig.onTurn = [&] {
        // The gap is counted in device operations: a turn at operation 40 followed by one at 42
        // gives 2. The largest gap is kept.
        mostOperationsWithoutATurn = std::max(mostOperationsWithoutATurn, device.operations() - operationsAtLastTurn);
        operationsAtLastTurn = device.operations();
    };
    rig.connection.FindSerialFile(u"\\"_s);
    QCOMPARE(rig.connection.handheld().strDeviceAppFolder, u"\\DUVIRA\\"_s);
    // Compares the whole sequence, so a folder listed twice, left out or taken out of order fails
    // here.
    QCOMPARE(device.log.filter(u"CeFindFirstFile"_s), listings);
    // 1,052 entries, each one round trip to the device: a turn after every one.
    QVERIFY2(rig.turns >= 1052, qPrintable(QString::number(rig.turns)));
    // The limit of two leaves room for one more device call beside the one that fetches an entry.
    // The 1,052 entries are 1,000 files, 50 folders, DUVIRA and serial.inf.
    QVERIFY2(mostOperationsWithoutATurn <= 2, qPrintable(QString::number(mostOperationsWithoutATurn)));
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here. The connect therefore runs on a second thread, where a hang can be noticed.
void tst_DeviceConnection::fifoSerialFileDoesNotBlockConnect()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(u"DUVIRA"_s)));
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"DUVIRA/serial.inf"_s));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    FolderDevice device(dir.path(), [](int) {});
    Rig rig(device);
    // Declared before the future, so that it outlives the task writing to it: the destructor of a
    // future from std::async waits for the task to end.
    ConnectOutcome connected;
    // The async policy is needed. A deferred task would not start by itself, and wait_for would
    // never report it as ready.
    auto connect = std::async(std::launch::async, [&] { connected = rig.connection.connectHandheld(); });
    // A bound against a hang only.
    if (connect.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK)); // lets the blocked open return
        // QFAIL leaves the function while the task still uses rig and connected by reference, so
        // the task has to end first.
        connect.wait();
        QFAIL("Connect blocked on a FIFO named serial.inf");
    }
    // The walk goes by the name, so the folder is known even though the FIFO yields no serial
    // number.
    QCOMPARE(connected.handheld.strDeviceAppFolder, u"\\DUVIRA\\"_s);
    QCOMPARE(connected.outcome, ConnectOutcome::Outcome::NoSerial);
    QVERIFY(connected.handheld.strSerialNumber.isEmpty());
}

// A walk that joined an invented name to its path would ask for a listing such as \..\* or
// \Card/DUVIRA\*. HostileListing passes each pattern on to the memory device, so such a request
// would show up in the log.
void tst_DeviceConnection::walkPassesOverNamesThatLeadElsewhere()
{
    MemoryDevice memory;
    memory.addFile(u"\\Windows\\x.dll"_s, "x");
    memory.addFile(u"\\Card\\DUVIRA\\serial.inf"_s, kSerial);
    HostileListing device(memory);
    Rig rig(device);
    const ConnectOutcome read = rig.connection.ReadDeviceSerial();
    QVERIFY(read.ready());
    QCOMPARE(read.handheld.strDeviceAppFolder, u"\\Card\\DUVIRA\\"_s);
    // Passing over a name is ordinary work for the walk and is not reported as a stop at a bound.
    QCOMPARE(read.walkStopped, ConnectOutcome::WalkStop::None);
    // Only the device's own folders were listed.
    QCOMPARE(memory.log.filter(u"CeFindFirstFile"_s),
             (QStringList{u"CeFindFirstFile \\*"_s, u"CeFindFirstFile \\Windows\\*"_s, u"CeFindFirstFile \\Card\\*"_s,
                          u"CeFindFirstFile \\Card\\DUVIRA\\*"_s}));
    QCOMPARE(memory.openHandles(), 0);
}

void tst_DeviceConnection::walkStopsAtItsBounds_data()
{
    QTest::addColumn<qint64>("entries");
    QTest::addColumn<int>("secondsPerEntry");
    QTest::addColumn<int>("stop");
    QTest::addColumn<qint64>("walked");
    // With 0 seconds per reading the clock stands still, so only the limit on entries can end this
    // walk. In the other row that limit is a million, out of reach before the time runs out.
    QTest::newRow("the most entries") << qint64(500) << 0 << int(ConnectOutcome::WalkStop::Entries) << qint64(500);
    // The walk's clock moves a second at every reading, once at its start and once
    // before each entry: the 60th entry comes at 60 s, and is not taken.
    QTest::newRow("the longest time") << qint64(1000000) << 1 << int(ConnectOutcome::WalkStop::Time) << qint64(59);
}

void tst_DeviceConnection::walkStopsAtItsBounds()
{
    QFETCH(qint64, entries);
    QFETCH(int, secondsPerEntry);
    QFETCH(int, stop);
    QFETCH(qint64, walked);
    MemoryDevice memory;
    EndlessFolders device(memory);
    base::NoProgress progress;
    DeviceFiles files(device, base::Turn(), progress);
    // Only the entry limit and the clock are replaced. The time limit keeps its default, which the
    // expected values put at 60 seconds.
    WalkBounds bounds;
    bounds.entries = entries;
    WalkBounds::Clock::time_point clock{};
    // Moves the clock first and returns the new time, so the reading at the start already gives
    // one step. clock is captured by reference and has to live as long as the connection.
    bounds.now = [&] { return clock += std::chrono::seconds(secondsPerEntry); };
    DeviceConnection connection(files, bounds);

    const ConnectOutcome read = connection.ReadDeviceSerial();
    // A walk cut short has the same outcome as one that found nothing; walkStopped is what tells
    // the two apart.
    QCOMPARE(read.outcome, ConnectOutcome::Outcome::NoSerial);
    QCOMPARE(int(read.walkStopped), stop);
    QCOMPARE(read.walkEntries, walked);
    // A folder is listed only after it was taken as an entry, and the root is the one listing
    // more. With 500 entries there can be at most 501 listings.
    QVERIFY(device.listings <= walked + 1);
    // The walk is stopped deep inside nested folders, and the listings open at that moment must be
    // closed as well.
    QCOMPARE(device.openListings(), 0);
    if (stop == int(ConnectOutcome::WalkStop::Time))
        QVERIFY(read.walkTime >= std::chrono::seconds(60));
}

void tst_DeviceConnection::serialFileProblems_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<bool>("proceedAfter");
    // DUVIRA and serial.inf are two entries and make two turns; a device without files has none.
    // The count covers the whole ReadDeviceSerial call, so the read adds no turn of its own.
    QTest::addColumn<int>("walkTurns");
    QTest::newRow("empty serial file") << true << false << true << 2;
    QTest::newRow("read fails") << true << true << false << 2;
    QTest::newRow("no serial file on the device") << false << false << true << 0;
}

void tst_DeviceConnection::serialFileProblems()
{
    QFETCH(bool, withFile);
    QFETCH(bool, readsFail);
    QFETCH(bool, proceedAfter);
    QFETCH(int, walkTurns);
    MemoryDevice device;
    // The failing row needs real content, because its first read has to succeed before the second
    // can fail.
    if (withFile)
        device.addFile(u"\\DUVIRA\\serial.inf"_s, readsFail ? "NEW"_ba : QByteArray());
    device.failReads = readsFail;
    Rig rig(device);
    if (readsFail) {
        // A serial number read before by this connection.
        device.failReads = false;
        QVERIFY(rig.connection.ReadDeviceSerial().ready());
        device.failReads = true;
        // Drops the turns of the first, good read, so that only the second is counted below.
        rig.turns = 0;
    }
    const ConnectOutcome read = rig.connection.ReadDeviceSerial();

    // The owner is told that there is no serial number file.
    QCOMPARE(read.outcome, ConnectOutcome::Outcome::NoSerial);
    // A read that failed is the one failure: the window's flag goes false by it.
    QCOMPARE(read.failure.has_value(), !proceedAfter);
    if (readsFail) {
        // Reading the failure is valid here: the comparison above leaves the test when a failure
        // is expected and absent.
        QCOMPARE(read.failure->number(), int(CeError::ReadFault));
        // The failed read does not wipe the number the connection already had, although its
        // outcome is NoSerial. A caller has to go by the outcome, not by a number being there.
        QCOMPARE(rig.connection.handheld().strSerialNumber, "NEW"_ba);
    }
    // The walk's turns (one per step of the walk).
    QCOMPARE(rig.turns, walkTurns);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceConnection::serialFileIsCapped()
{
    MemoryDevice device;
    // 1 << 20 is 1,048,576 bytes. The file is cut to the limit and still gives a serial number; it
    // is not refused for its size.
    device.addFile(u"\\DUVIRA\\serial.inf"_s, QByteArray(1 << 20, 'S'));
    Rig rig(device);
    QCOMPARE(rig.connection.ReadDeviceSerial().handheld.strSerialNumber.size(), DeviceFiles::kTextFileLimit);
    QCOMPARE(device.openHandles(), 0);
}

void tst_DeviceConnection::connectResult_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("dbFolder");
    // 0 stands for no failure. An empty serial file is no failure either, only a read that went
    // wrong is.
    QTest::addColumn<int>("failure");
    using Outcome = ConnectOutcome::Outcome;
    QTest::newRow("ready") << u"ready"_s << int(Outcome::Ready) << kSerial << u"\\DUVIRA\\DB\\"_s << 0;
    QTest::newRow("no answer") << u"gone"_s << int(Outcome::NoAnswer) << QByteArray() << QString() << 0;
    QTest::newRow("no serial file") << u"no serial file"_s << int(Outcome::NoSerial) << QByteArray() << QString() << 0;
    // The file was found, so the folders are filled in although there is no number. Only a missing
    // file leaves them empty.
    QTest::newRow("empty serial file") << u"empty serial file"_s << int(Outcome::NoSerial) << QByteArray()
                                       << u"\\DUVIRA\\DB\\"_s << 0;
    QTest::newRow("serial file unreadable")
        << u"read fails"_s << int(Outcome::NoSerial) << QByteArray() << u"\\DUVIRA\\DB\\"_s << int(CeError::ReadFault);
}

void tst_DeviceConnection::connectResult()
{
    QFETCH(QString, device);
    QFETCH(int, outcome);
    QFETCH(QByteArray, serial);
    QFETCH(QString, dbFolder);
    QFETCH(int, failure);
    MemoryDevice handheld;
    if (device == u"ready" || device == u"read fails")
        handheld.addFile(u"\\DUVIRA\\serial.inf"_s, kSerial);
    else if (device == u"empty serial file")
        handheld.addFile(u"\\DUVIRA\\serial.inf"_s, QByteArray());
    handheld.failReads = device == u"read fails";
    // With no operation left, the device does not answer even the first call.
    if (device == u"gone")
        handheld.goneAfter = 0;
    Rig rig(handheld);
    // What an earlier Connect read never stands in for this device's serial number.
    MemoryDevice earlier;
    earlier.addFile(u"\\Card\\DUVIRA\\serial.inf"_s, "EARLIER"_ba);
    Rig earlierRig(earlier);
    // Checked so that the earlier connection really holds a number and a folder that could leak
    // into the next result.
    QVERIFY(earlierRig.connection.connectHandheld().ready());

    const ConnectOutcome result = rig.connection.connectHandheld();
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.ready(), outcome == int(ConnectOutcome::Outcome::Ready));
    QCOMPARE(result.handheld.strSerialNumber, serial);
    QCOMPARE(result.handheld.strDeviceDbFolder, dbFolder);
    QCOMPARE(result.handheld.strDeviceAppFolder, dbFolder.isEmpty() ? QString() : u"\\DUVIRA\\"_s);
    QCOMPARE(result.failure ? result.failure->number() : 0, failure);
    // Without an answer the walk must not begin, so the log holds no listing.
    if (device == u"gone")
        QVERIFY(handheld.log.filter(u"CeFindFirstFile"_s).isEmpty());
    // A second Connect of the same handheld reads its serial number afresh.
    if (device == u"ready") {
        // Adding the same path again replaces the content, so only a fresh read can give the new
        // number.
        handheld.addFile(u"\\DUVIRA\\serial.inf"_s, "CR-0043"_ba);
        QCOMPARE(rig.connection.connectHandheld().handheld.strSerialNumber, "CR-0043"_ba);
    }
    QCOMPARE(handheld.openHandles(), 0);
}

// The pause on the serial number is the caller's: the window waits for a person to
// read it, the command line does not wait.

// A handheld on its cable that does not open (locked, its password declined), and a
// link that refuses this user, fail the start at once: no answer, turned away, and
// the owner has been told why. No handheld at all, or one whose start fails later,
// is no answer alone.
void tst_DeviceConnection::turnedAwayByTheLink_data()
{
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<bool>("linkOpens");
    QTest::addColumn<bool>("linkRefusesUser");
    QTest::addColumn<bool>("turnedAway");
    QTest::newRow("handheld on the cable does not open") << QStringList{u"usb:Fairway"_s} << false << false << true;
    QTest::newRow("the link refuses this user") << QStringList() << false << true << true;
    QTest::newRow("nothing found") << QStringList() << false << false << false;
    // Opening worked here, so the later failure does not count as being turned away, unlike the
    // first row with the same handheld.
    QTest::newRow("handheld opened, its start fails") << QStringList{u"usb:Fairway"_s} << true << false << false;
}

void tst_DeviceConnection::turnedAwayByTheLink()
{
    QFETCH(QStringList, found);
    QFETCH(bool, linkOpens);
    QFETCH(bool, linkRefusesUser);
    QFETCH(bool, turnedAway);
    // The opener below captures this by reference, so it has to be declared before the device.
    int opened = 0;
    DiscoveredDevice device([found] { return found; },
                            [&](const QString &) -> std::unique_ptr<WindowsCE> {
                                ++opened;
                                // A null pointer is how the opener says that the handheld was
                                // found but could not be opened.
                                if (!linkOpens)
                                    return nullptr;
                                auto failing = std::make_unique<MemoryDevice>();
                                failing->start = MemoryDevice::Start::ResultFails;
                                // One operation is answered, then the device is gone, on top of a
                                // start whose result is a failure.
                                failing->goneAfter = 1;
                                return failing;
                            },
                            [](int) {}, [linkRefusesUser] { return linkRefusesUser; });
    Rig rig(device);

    const ConnectOutcome result = rig.connection.connectHandheld();
    QCOMPARE(int(result.outcome), int(ConnectOutcome::Outcome::NoAnswer));
    QCOMPARE(result.turnedAway, turnedAway);
    // Each handheld found is opened exactly once, with no second try after a failure. With nothing
    // found the opener is not called, also when the link refuses the user.
    QCOMPARE(opened, int(found.size()));
}

// Runs without a GUI, so no display is needed. The .moc file is included because a class with
// Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_DeviceConnection)
#include "tst_DeviceConnection.moc"
