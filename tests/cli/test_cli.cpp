/*
 * Runs the updater's command line inside the test process and checks its exit code, text, JSON
 * report and the files it leaves. A Pc holds the surroundings of a run: store, backups, handhelds,
 * clock and server address; Pc::run hands them to the program and returns a Result. Handhelds are
 * folders in a temporary directory or in-memory devices lent through forwarding wrappers that can
 * wait, go on without end or vanish. One course server process, started before the first test,
 * serves the tests that need real answers, so request counts are compared against a count taken
 * beforehand.
 */
#include "LoopbackServer.h"
#include "support/CourseServerProcess.h"
#include "TestCertificates.h"

#include "cli/CommandLine.h"
#include "cli/ProgressLine.h"
#include "cli/UpdaterCli.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/ForwardingDevice.h"
#include "device/InstalledPair.h"
#include "device/PairBackups.h"
#include "device/PairInstaller.h"
#include "i18n/DeviceTexts.h"
#include "i18n/ServerTexts.h"
#include "settings/RegFileStore.h"
#include "support/MemoryDevice.h"
#include "support/RecordingSeams.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The macro has to expand to a string literal, since QByteArrayLiteral accepts nothing else.
// Pc::run passes the value to the program together with the server address.
const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
const QDate kToday(2026, 5, 3);
const QDate kOldDate(2008, 12, 5);
const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;

// Gives the digest as 32 lower-case hex digits, the form in which golf.inf and the JSON report are
// compared.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file. A test
// that depends on the file being there has to check for content as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders and replaces whatever the file held. The checks inside leave just this
// helper when they fail: the failure is recorded, but the calling test goes on to its next
// statement.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// golf.inf as the handheld's software reads it: the version line, then the digest
// of golf.db followed by the serial number.
QByteArray infoFile(const QByteArray &version, const QByteArray &digest)
{
    // Both values start in the thirteenth column and both lines end in CR LF. The tests compare
    // golf.inf byte for byte, so the number of spaces matters.
    return "version     "_ba + version + "\r\nmd5sum      "_ba + digest + "\r\n"_ba;
}

QByteArray oldInfo(const QByteArray &serial)
{
    // The database comes first and the serial number second, with the bytes of serial.inf as they
    // are, line break included. For a null serial number the digest covers the database alone.
    return infoFile("1.08.12.5"_ba, md5Hex(kOldDatabase + serial));
}

// What golf.inf holds after an update on kToday.
QByteArray todaysInfo(const QByteArray &database, const QByteArray &serial)
{
    // Month and day carry no leading zero. The digest is worked out anew from the golf.db a test
    // has just read back, so the comparison also proves that the two files belong together.
    return infoFile("1.26.5.3"_ba, md5Hex(database + serial));
}

// A copy of a pair in the backups, as an earlier update left it.
QString keepCopy(const QString &backups, const QString &serialFolder, const QString &name, const QByteArray &database,
                 const QByteArray &info)
{
    // The caller gives the serial number as it appears in a folder name, which can differ from its
    // bytes: the CR LF of "CR-7\r\n" stands as %0D%0A. The returned path is what the report names
    // as the backup.
    const QString folder = backups + u'/' + serialFolder + u'/' + name;
    writeFile(folder + u"/golf.db"_s, database);
    writeFile(folder + u"/golf.inf"_s, info);
    return folder;
}

// The rows of the transfer list as the window stores them.
void storeTransferList(basRegistry::Store &store, const QList<QByteArray> &rows)
{
    // Value names count from 1, so rows[0] goes to Course1. Values left from a longer list are not
    // removed, which does not matter here because a test stores its list once in a fresh store.
    for (int i = 0; i < rows.size(); ++i)
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine,
                              basRegistry::productSubkey(basRegistry::kCoursesSubkey),
                              "Course"_ba + QByteArray::number(i + 1), rows[i]);
}

QStringList lines(const QString &text)
{
    // Without SkipEmptyParts the line end at the close of the output would add an empty entry:
    // "a\nb\n" has to count as two lines. Blank lines in between drop out as well.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// A device of the test lent to the program, which owns its devices: the test keeps
// looking at it after the program is done.
class LentDevice : public device::ForwardingDevice {
public:
    // Keeps a reference, not the device, so destroying this wrapper leaves the device alone. The
    // lent device has to outlive the run that uses the wrapper.
    explicit LentDevice(device::WindowsCE &owner)
        : d(owner)
    {
    }

private:
    // The call's details are ignored: whichever call is routed, the lent device is the one to
    // answer it.
    device::WindowsCE *route(const device::CeCallInfo &) override { return &d; }

    device::WindowsCE &d;
};

// A handheld whose walk waits at its first listing until `go` says so, or for a
// minute at most (a bound that only catches a hang).
class WaitingDevice : public device::ForwardingDevice {
public:
    // The condition is called on the thread that walks the handheld, again and again while it
    // waits, so it has to be callable from there and must not depend on the test having moved on.
    WaitingDevice(device::WindowsCE &owner, std::function<bool()> go)
        : d(owner)
        , go_(std::move(go))
    {
    }

    device::CeHandle CeFindFirstFile(const QString &pattern, device::CeFindData &data) override
    {
        // The flag is set before the wait, so later listings of the same walk go straight to the
        // device.
        if (!waited_) {
            waited_ = true;
            // The condition is asked about every 10 ms. When the minute is over the walk goes on
            // regardless, so a program that works on one handheld after another fails the test
            // instead of hanging it.
            QDeadlineTimer bound(60000);
            while (!go_() && !bound.hasExpired())
                QThread::msleep(10);
            // Asked once more after the loop, so the flag tells whether the condition held and not
            // merely that the waiting ended. After a timeout it is normally false.
            wentOnCue = go_();
        }
        return d.CeFindFirstFile(pattern, data);
    }

    // Atomic because the walk sets it while the test may be on another thread. It also stays false
    // when the walk never lists a folder.
    std::atomic<bool> wentOnCue{false};

private:
    device::WindowsCE *route(const device::CeCallInfo &) override { return &d; }

    device::WindowsCE &d;
    std::function<bool()> go_;
    bool waited_ = false;
};

// A handheld of endless folders: every folder lists ten folders, and nothing else.
class EndlessFolders : public device::ForwardingDevice {
public:
    // The wrapped device answers the calls that are not overridden here. The three listing calls
    // never reach it, so its own folders do not show.
    explicit EndlessFolders(device::WindowsCE &owner)
        : d(owner)
    {
    }

    device::CeHandle CeFindFirstFile(const QString &, device::CeFindData &data) override
    {
        // Handles count up from 1 and a new one starts with nothing given out. Several listings
        // can be open at once, as in a walk that goes down into folders, because each handle has
        // its own counter.
        next_[++last_] = 0;
        // The first entry comes from the same code as the later ones. A fresh listing has ten
        // entries to give, so opening one succeeds whatever pattern is asked for.
        return CeFindNextFile(last_, data) ? last_ : device::kInvalidHandle;
    }
    qint32 CeFindNextFile(device::CeHandle listing, device::CeFindData &data) override
    {
        int &next = next_[listing];
        // After d0 to d9 the listing ends with 0. One listing is therefore finite; it is the depth
        // that has no end, with 10 folders, then 100, then 1000 and so on.
        if (next == 10)
            return 0;
        // The reset comes first so that nothing of the entry before stays behind the two
        // characters of the name written below.
        data = {};
        data.dwFileAttributes = device::CeAttribute::Directory;
        data.cFileName[0] = u'd';
        data.cFileName[1] = char16_t(u'0' + next++);
        return 1;
    }
    // Gives 1 for an open listing and 0 for a handle that is unknown or already closed, as erase
    // reports how many counters it removed.
    qint32 CeFindClose(device::CeHandle listing) override { return next_.erase(listing) == 1 ? 1 : 0; }

private:
    device::WindowsCE *route(const device::CeCallInfo &) override { return &d; }

    device::WindowsCE &d;
    device::CeHandle last_ = 0;
    std::map<device::CeHandle, int> next_;
};

struct Result {
    // Stays at -1, which is no exit code the tests expect, until run has the program's answer.
    int code = -1;
    QString out;
    QString err;
    // Output that is not one JSON document gives an empty object instead of an error. Values read
    // from it are then undefined, so a check needs a default that fails: toBool(true) where false
    // is expected, for example.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// One PC: its store, temporary folder and backups in a temporary folder, the
// handhelds it offers, and the course server the program talks to.
struct Pc {
    // Has to be the first member: the store below builds its path from it, and members are
    // initialised in the order they are declared. In the same way it is destroyed last, after the
    // store inside it.
    QTemporaryDir temp;
    basRegistry::RegFileStore store{temp.path() + u"/config/registry.reg"_s};
    // Left empty by tests whose commands look at handhelds alone, such as verify and devices on an
    // interrupted pair.
    QByteArray endpoint;
    // What the program finds when no --device is given. It is read when the program asks, so a
    // test may change it between two runs of the same Pc. Empty means that no handheld is
    // connected.
    QStringList discovered;
    // Turns the name of a handheld into a device that the program then owns. Tests replace it to
    // lend an in-memory device, to wait, or to throw.
    std::function<std::unique_ptr<device::WindowsCE>(const QString &)> open = &cli::openFolderDevice;
    // Stands for the question whether standard error is a terminal. With false a successful run
    // leaves standard error empty, which several tests check.
    bool errIsTerminal = false;
    // Keeps the defaults of its type unless a test lowers them, as the one with endless folders
    // does.
    device::WalkBounds walkBounds;

    QString backups() const { return temp.path() + u"/backups"_s; }

    // A handheld as a folder: DUVIRA/serial.inf and, when given, an old pair.
    QString folderDevice(const QString &name, const QByteArray &serial, bool oldPair = true)
    {
        // Two folders of one Pc need two names, since the name is the folder under the temporary
        // directory. The returned path is also the name under which the program reports the
        // handheld.
        const QString root = temp.path() + u'/' + name;
        QDir().mkpath(root + u"/DUVIRA/DB"_s);
        QDir().mkpath(root + u"/My Documents"_s);
        // Null and empty differ here: a null serial number makes no serial.inf at all, while an
        // empty one that is not null makes an empty file.
        if (!serial.isNull())
            writeFile(root + u"/DUVIRA/serial.inf"_s, serial);
        // The digest is made with this handheld's own serial number, so the old pair counts as
        // whole. The missing-serial case keeps a pair too unless the caller passes false.
        if (oldPair) {
            writeFile(root + u"/DUVIRA/DB/golf.db"_s, kOldDatabase);
            writeFile(root + u"/DUVIRA/DB/golf.inf"_s, oldInfo(serial));
        }
        return root;
    }

    Result run(const QStringList &arguments)
    {
        // The two streams write into the strings of this object, so the texts are complete once
        // runCommandLine has come back.
        Result result;
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        // The fields are filled by position, so this list has to follow the order in which
        // CliServices declares them. Discovery is a function that reads the member at the time of
        // the call, and the clock is fixed to kToday.
        cli::CliServices services{out,           err,
                                  errIsTerminal, {endpoint, kSecret},
                                  store,         temp.path() + u"/Temp/"_s,
                                  backups(),     [this] { return discovered; },
                                  open,          [] { return kToday; },
                                  store.path(),  walkBounds};
        result.code = cli::runCommandLine(arguments, services);
        return result;
    }
};

QString pairFolder(const QString &root)
{
    // Ends in a slash, so callers append the file name directly. It is for handhelds that are
    // folders; the in-memory ones use device paths with backslashes.
    return root + u"/DUVIRA/DB/"_s;
}

// Every "problems" list of a JSON report, wherever it stands, as one list.
QStringList allProblems(const QJsonValue &value)
{
    // Goes down through arrays and objects and gathers the strings as it meets them. Keys of a
    // QJsonObject are visited in sorted order, so
    // {"devices":[{"problems":["b"]}],"problems":["a"]} gives b, then a.
    QStringList problems;
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            problems += allProblems(item);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A "problems" that is no array falls through to the other branch and is searched like
            // any other value.
            if (it.key() == u"problems"_s && it.value().isArray()) {
                for (const QJsonValue &problem : it.value().toArray())
                    problems.append(problem.toString());
            } else {
                problems += allProblems(it.value());
            }
        }
    }
    return problems;
}

} // namespace

// Qt Test runs initTestCase first and then the test slots in the order declared here; a slot
// ending in _data fills the table of rows for the slot it is named after. Tests that run the
// program build their own Pc, so stores, backups and handhelds do not carry over from one test to
// the next or from one row to another.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void countriesOutput();
    void coursesOutput();
    void devicesOutput();
    void handheldsWithoutASerialNumber_data();
    void handheldsWithoutASerialNumber();
    void updateOutput();
    void progressOnlyOnATerminal();
    void problemsWhateverTheStoredLanguage_data();
    void problemsWhateverTheStoredLanguage();
    void noWindowInstructionDuringAnUpdate();
    void helpOfEveryCommand();
    void exitCodes_data();
    void exitCodes();
    void networkCauseInTheJsonReport_data();
    void networkCauseInTheJsonReport();
    void countryListNotStored_data();
    void countryListNotStored();
    void twoDevicesEachWithItsOwnDigest();
    void verifyOfAWholeAndABrokenPair();
    void interruptedUpdateIsTold_data();
    void interruptedUpdateIsTold();
    void handheldThatAnotherProgramWritesTo();
    void restoreAfterUpdate();
    void restoreTakesTheNewestCopy();
    void restoreRefusesADamagedCopy();
    void oneOfTwoFails_data();
    void oneOfTwoFails();
    void defaultHandheldOrAll_data();
    void defaultHandheldOrAll();
    void updateWithTheStoredTransferList();
    void coursesOfEachUpdateAreTold();
    void aLongSerialNumberIsUpdatedAgainAndAgain();
    void devicePulledMidUpdateLeavesAWholePair();
    void aSlowHandheldHoldsBackNoOther();
    void aListingWithoutEnd();
    void oneHandheldUnderTwoNames();
    void workThatThrowsStopsNoOther();
    void errorsSayWhatToDoNext_data();
    void errorsSayWhatToDoNext();
    void storedTransferListWithRowsNoCourseListHolds_data();
    void storedTransferListWithRowsNoCourseListHolds();
    void controlCharactersShownEscaped_data();
    void controlCharactersShownEscaped();
    void progressLineFigures_data();
    void progressLineFigures();
    void progressOfSeveralHandheldsOnOneLine();

private:
    // Declared before the server so that it is destroyed after it, and the folder is still there
    // while the server object goes away.
    QTemporaryDir serverFolder_;
    // Shared by the tests, and its list of answered requests grows from one to the next. A test
    // that counts requests notes the size first and looks at what came after.
    CourseServerProcess server_;
};

void TestCli::initTestCase()
{
    // When this check fails Qt Test runs none of the tests, so a server that does not start shows
    // as one failure and not as dozens.
    QVERIFY(server_.start(serverFolder_.path()));
}

void TestCli::countriesOutput()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const Result text = pc.run({u"countries"_s});
    QCOMPARE(text.code, 0);
    // Countries start at the margin and their regions follow, indented by four spaces. Checking
    // from the start of the output also shows that no heading comes before the list.
    QVERIFY2(text.out.startsWith(u"1 England\n    16 Cornwall\n"_s), qPrintable(text.out));
    QVERIFY(text.out.contains(u"\n    10 Kent\n"_s));
    // The line ends on both sides tie the match to a whole line, so that "12 Scotland" or a region
    // would not pass for it.
    QVERIFY(text.out.contains(u"\n2 Scotland\n"_s));
    // Stored as the window stores it: the received lines as List1, List2 ...
    const basRegistry::Value first
        = basRegistry::QueryValue(pc.store, basRegistry::Root::LocalMachine,
                                  basRegistry::productSubkey(basRegistry::kCountriesSubkey), "List1"_ba);
    QVERIFY2(first.text().startsWith("1,England,"), first.text().constData());

    const Result json = pc.run({u"countries"_s, u"--json"_s});
    QCOMPARE(json.code, 0);
    const QJsonObject england = json.json().value(u"countries"_s).toArray().first().toObject();
    QCOMPARE(england.value(u"id"_s).toInt(), 1);
    QCOMPARE(england.value(u"name"_s).toString(), u"England"_s);
    // The whole object is compared, wherever it stands in the array: a further field in the region
    // would make this fail.
    QVERIFY(england.value(u"regions"_s).toArray().contains(QJsonObject{{u"id"_s, 10}, {u"name"_s, u"Kent"_s}}));
    QCOMPARE(json.json().value(u"ok"_s).toBool(), true);
}

void TestCli::coursesOutput()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const Result text = pc.run({u"courses"_s, u"10"_s});
    QCOMPARE(text.code, 0);
    QVERIFY2(text.out.startsWith(u"1001 Ashwick Links\n1005 Bramblehurst Links\n"_s), qPrintable(text.out));

    // Here --json stands before the command, while other tests put it last; both places have to
    // work.
    const Result json = pc.run({u"--json"_s, u"courses"_s, u"10"_s});
    QCOMPARE(json.code, 0);
    QCOMPARE(json.json().value(u"region"_s).toInt(), 10);
    QCOMPARE(json.json().value(u"courses"_s).toArray().first().toObject(),
             (QJsonObject{{u"id"_s, 1001}, {u"name"_s, u"Ashwick Links"_s}}));
}

void TestCli::devicesOutput()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    const Result text = pc.run({u"devices"_s});
    QCOMPARE(text.code, 0);
    // The pair came from elsewhere: which courses it holds is not known here.
    QCOMPARE(
        text.out,
        root
            + u"  CR-1  golf.inf 1.08.12.5  whole  courses unknown (golf.inf matches no update written from this PC)\n"_s);

    const Result json = pc.run({u"devices"_s, u"--json"_s});
    QCOMPARE(json.code, 0);
    const QJsonObject listed = json.json().value(u"devices"_s).toArray().first().toObject();
    QCOMPARE(listed.value(u"device"_s).toString(), root);
    QCOMPARE(listed.value(u"serial"_s).toString(), u"CR-1"_s);
    QCOMPARE(listed.value(u"version"_s).toString(), u"1.08.12.5"_s);
    QCOMPARE(listed.value(u"pair"_s).toString(), u"whole"_s);
    // Comparing the whole object shows that courses which are not known come with no list, not
    // even an empty one.
    QCOMPARE(listed.value(u"courses"_s).toObject(), (QJsonObject{{u"known"_s, false}}));
}

void TestCli::handheldsWithoutASerialNumber_data()
{
    // The row says how to build the handheld; the test below makes a folder for two of them and an
    // in-memory device for the failing read.
    QTest::addColumn<QString>("handheld");
    // <root>: the handheld's folder.
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("no serial file") << u"no serial file"_s
                                    << QStringList{
                                           u"no Corvane Ride handheld: this folder holds no DUVIRA/serial.inf"_s};
    QTest::newRow("empty serial file")
        << u"empty serial file"_s
        << QStringList{u"<root>/DUVIRA/serial.inf is empty: the handheld has no serial number"_s};
    QTest::newRow("serial file the device cannot read")
        << u"read fails"_s
        << QStringList{u"<root>/DUVIRA/serial.inf cannot be read: 30 "_s
                       + i18n::deviceErrorDescription(device::CeError::ReadFault)};
}

// A handheld without a serial number is listed, with why, and never updated.
void TestCli::handheldsWithoutASerialNumber()
{
    QFETCH(QString, handheld);
    QFETCH(QStringList, problems);
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    device::MemoryDevice unreadable;
    QString root;
    if (handheld == u"read fails") {
        unreadable.addFile(u"\\DUVIRA\\serial.inf"_s, "CR-1"_ba);
        // The file is there but reading it fails, which has to be told apart from a handheld that
        // has no such file.
        unreadable.failReads = true;
        root = u"memory"_s;
        // The program gets a new wrapper at every opening and may destroy it, while the device
        // stays with the test and is looked at after the update.
        pc.open = [&](const QString &) { return std::make_unique<LentDevice>(unreadable); };
    } else {
        // Neither serial.inf nor an old pair is made, so a golf.db found after the update could
        // only come from the update.
        root = pc.folderDevice(u"card"_s, QByteArray(), false);
        if (handheld == u"empty serial file")
            writeFile(root + u"/DUVIRA/serial.inf"_s, QByteArray());
    }
    pc.discovered = {root};
    // The temporary folder has a new name in each run, so the rows carry a placeholder that is
    // filled in here.
    problems.replaceInStrings(u"<root>"_s, root);

    const Result text = pc.run({u"devices"_s});
    QCOMPARE(text.code, cli::ExitCode::WorkFailed);
    // The dash stands where the serial number would, and the reasons follow in brackets, parted by
    // semicolons.
    QCOMPARE(text.out, root + u"  -  ("_s + problems.join(u"; "_s) + u")\n"_s);

    const Result json = pc.run({u"devices"_s, u"--json"_s});
    const QJsonObject listed = json.json().value(u"devices"_s).toArray().first().toObject();
    // isNull is false for a key that is absent, so this asks for a "serial" that is present with
    // the value null.
    QVERIFY(listed.value(u"serial"_s).isNull());
    // The handheld was reached, although it could not say who it is: a script can tell this from a
    // handheld that is not there.
    QCOMPARE(listed.value(u"answers"_s).toBool(), true);
    QCOMPARE(listed.value(u"problems"_s).toVariant().toStringList(), problems);

    // A handheld without a serial number cannot get a golf.inf, since the digest needs that
    // number. The update has to fail before it writes golf.db.
    const Result update = pc.run({u"update"_s, u"--courses"_s, u"1001"_s});
    QCOMPARE(update.code, cli::ExitCode::WorkFailed);
    QVERIFY2(update.out.contains(u"FAILED"_s), qPrintable(update.out));
    if (handheld == u"read fails")
        QVERIFY(!unreadable.exists(u"\\DUVIRA\\DB\\golf.db"_s));
    else
        QVERIFY(!QFile::exists(pairFolder(root) + u"golf.db"_s));
}

void TestCli::updateOutput()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    const Result text = pc.run({u"update"_s, u"--courses"_s, u"1001,1013"_s});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.out,
             root
                 + u"  CR-1  updated  golf.inf 1.26.5.3\n"
                   u"1 of 1 devices updated\n"_s);
    // Read back for three uses: to show that the content is new, to check golf.inf against it and
    // to compare the digest of the second run.
    const QByteArray database = readFile(pairFolder(root) + u"golf.db"_s);
    QVERIFY(!database.isEmpty() && database != kOldDatabase);
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), todaysInfo(database, "CR-1"_ba));

    // The same courses again, now with the list joined to the option by an equals sign.
    const Result json = pc.run({u"update"_s, u"--courses=1001,1013"_s, u"--json"_s});
    QCOMPARE(json.code, 0);
    const QJsonObject updated = json.json().value(u"devices"_s).toArray().first().toObject();
    QCOMPARE(updated.value(u"ok"_s).toBool(), true);
    QCOMPARE(updated.value(u"serial"_s).toString(), u"CR-1"_s);
    // The database is the one the first run wrote. The digest of the second run can equal it just
    // when the same courses give the same bytes again.
    QCOMPARE(updated.value(u"digest"_s).toString().toLatin1(), md5Hex(database + "CR-1"));
    QCOMPARE(updated.value(u"version"_s).toString(), u"1.26.5.3"_s);
    QCOMPARE(json.json().value(u"courses"_s).toArray(), (QJsonArray{1001, 1013}));
    QCOMPARE(json.json().value(u"countryList"_s).toObject().value(u"stored"_s).toBool(), true);
    // The first update kept the old pair; the second found its pair kept already.
    const QString copy = updated.value(u"backup"_s).toString();
    // The last part of the path is different in each run, so the check stops at the folder of the
    // handheld.
    QVERIFY2(copy.startsWith(pc.backups() + u"/CR-1/"_s), qPrintable(copy));
}

void TestCli::progressOnlyOnATerminal()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    pc.errIsTerminal = true;
    // The same request is run twice, first with a terminal on standard error and then without, so
    // the two outputs can be compared.
    const Result onTerminal = pc.run({u"courses"_s, u"10"_s});
    QCOMPARE(onTerminal.code, 0);
    QVERIFY2(onTerminal.err.contains(u"asking the course server for the courses of the region"_s),
             qPrintable(onTerminal.err));
    QVERIFY(onTerminal.out.startsWith(u"1001 Ashwick Links\n"_s));

    pc.errIsTerminal = false;
    const Result piped = pc.run({u"courses"_s, u"10"_s});
    // Progress goes to standard error alone: a pipe reading standard output gets the same text in
    // both cases.
    QCOMPARE(piped.out, onTerminal.out);
    QCOMPARE(piped.err, QString());
}

// The window's language changes nothing of what corvane-update says: its problems
// are its own texts, the same under every stored language (the window's number for a
// failed download is another one in French).
void TestCli::problemsWhateverTheStoredLanguage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<bool>("withSerial");
    // The rows cover failures of the download, of the course id, of the handheld and of the stored
    // list. What they share is the exit code WorkFailed, which the test checks for the whole
    // table.
    QTest::newRow("courses, server down") << QStringList{u"courses"_s, u"10"_s} << false << true;
    QTest::newRow("countries, server down") << QStringList{u"countries"_s} << false << true;
    QTest::newRow("update, server down") << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << false << true;
    QTest::newRow("update of an unknown course") << QStringList{u"update"_s, u"--courses"_s, u"9999"_s} << true << true;
    QTest::newRow("update without a serial number")
        << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << true << false;
    QTest::newRow("empty stored transfer list") << QStringList{u"update"_s, u"--transfer-list"_s} << true << true;
}

void TestCli::problemsWhateverTheStoredLanguage()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, serverUp);
    QFETCH(bool, withSerial);
    const QByteArray endpoint = serverUp
        ? server_.endpointUrl()
        : "http://127.0.0.1:"_ba + QByteArray::number(closedLoopbackPort()) + "/test/CorvaneGolfCheck.cfm?"_ba;
    // Indexed by the language number itself, so the loop below has to stay with 0 and 1.
    QStringList problemsByLanguage[2];
    // A new Pc for each language keeps the first run's store and handheld out of the second,
    // leaving the language as the one intended difference.
    for (const qint32 language : {0, 1}) {
        Pc pc;
        pc.endpoint = endpoint;
        basRegistry::SetValue(pc.store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language"_ba,
                              language);
        pc.discovered = {withSerial ? pc.folderDevice(u"card"_s, "CR-1"_ba) : pc.folderDevice(u"card"_s, QByteArray())};
        const Result result = pc.run(arguments + QStringList{u"--json"_s});
        QCOMPARE(result.code, int(cli::ExitCode::WorkFailed));
        // Paths of this PC's folders and the time libcurl took to be refused differ
        // from run to run; the rest must not.
        problemsByLanguage[language] = allProblems(result.json())
                                           .replaceInStrings(pc.temp.path(), u"<pc>"_s)
                                           .replaceInStrings(QRegularExpression(u"after \\d+ ms"_s), u"after N ms"_s);
        // Two empty lists would compare as equal below, so a run that names no problem has to fail
        // here.
        QVERIFY2(!problemsByLanguage[language].isEmpty(), qPrintable(result.out));
    }
    QCOMPARE(problemsByLanguage[1], problemsByLanguage[0]);
    // The comparison above cannot notice a window text that appears under both languages. This
    // looks for the window's failure texts of language 1 directly.
    for (const QString &problem : std::as_const(problemsByLanguage[1])) {
        QVERIFY2(!problem.contains(i18n::pick(i18n::kUrlFailure, 1)), qPrintable(problem));
        QVERIFY2(!problem.contains(i18n::pick(i18n::kDownloadFailed, 1)), qPrintable(problem));
    }
}

// On a terminal the work is told as it goes on, in corvane-update's own words: none
// of the window's instructions, which speak of its buttons.
void TestCli::noWindowInstructionDuringAnUpdate()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    pc.errIsTerminal = true;
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    const Result result = pc.run({u"update"_s, u"--courses"_s, u"1001,1013"_s});
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.contains(root + u": serial number CR-1"_s), qPrintable(result.err));
    QVERIFY2(result.err.contains(u"golf.db and golf.inf written"_s), qPrintable(result.err));
    // Pieces are taken that would survive a different layout: a first line, the first 30
    // characters, a text without its outer spaces. An empty piece would be found in whatever is
    // printed and fail the test, so a lost text does not go unnoticed.
    const QStringList windowTexts{
        i18n::connectingStatus(0).split(u"\r\n"_s).first().trimmed(),
        i18n::pick(i18n::kNoCoursesSelected, 0).left(30),
        i18n::pick(i18n::kCoursesDownloadedSecondLine, 0),
        i18n::pick(i18n::kSerialLinePrefix, 0).trimmed(),
    };
    for (const QString &text : windowTexts) {
        QVERIFY2(!result.err.contains(text), qPrintable(text + u" in "_s + result.err));
        QVERIFY2(!result.out.contains(text), qPrintable(text + u" in "_s + result.out));
    }
}

// Every command of the table answers "COMMAND --help" and "help COMMAND" with its own
// usage: its forms and its options, not those of the others.
void TestCli::helpOfEveryCommand()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // With an empty table the loops below would check nothing and the test would pass.
    QVERIFY(!cli::commandTable().isEmpty());
    for (const cli::CommandSpec &command : cli::commandTable()) {
        const Result asked = pc.run({command.name, u"--help"_s});
        QCOMPARE(asked.code, int(cli::ExitCode::Success));
        QVERIFY2(asked.out.startsWith(u"Usage: corvane-update [--json] "_s + command.synopsis.first() + u'\n'),
                 qPrintable(asked.out));
        for (const QString &form : command.synopsis)
            QVERIFY2(asked.out.contains(form), qPrintable(form));
        // The first letter is left out so that its case does not matter, and simplified() joins a
        // summary that the help breaks over several lines.
        QVERIFY2(asked.out.simplified().contains(command.summary.mid(1)), qPrintable(asked.out));
        for (const QString &option : command.options)
            QVERIFY2(asked.out.contains(u"\n  "_s + option), qPrintable(option + u" missing from "_s + asked.out));
        // The other commands are not listed, nor options the command does not take.
        QVERIFY2(!asked.out.contains(u"Commands:"_s), qPrintable(asked.out));
        // The option most likely to leak from one command's help into another's text is looked for
        // by name, unless the command itself takes it.
        if (!command.options.contains(u"--courses"_s))
            QVERIFY2(!asked.out.contains(u"--courses"_s), qPrintable(asked.out));
        QCOMPARE(asked.err, QString());

        const Result helpCommand = pc.run({u"help"_s, command.name});
        QCOMPARE(helpCommand.code, int(cli::ExitCode::Success));
        // Both ways of asking have to give the same text to the last character, so the checks made
        // on the first hold for the second.
        QCOMPARE(helpCommand.out, asked.out);
    }

    // The program's help lists every command.
    const Result whole = pc.run({u"help"_s});
    QCOMPARE(whole.code, int(cli::ExitCode::Success));
    // "help" and "--help" without a command are held to the same text in the same way.
    QCOMPARE(whole.out, pc.run({u"--help"_s}).out);
    for (const cli::CommandSpec &command : cli::commandTable())
        QVERIFY2(whole.out.contains(u"\n  "_s + command.synopsis.first()), qPrintable(command.name));

    const Result unknown = pc.run({u"help"_s, u"fly"_s});
    QCOMPARE(unknown.code, int(cli::ExitCode::WrongUsage));
    QVERIFY2(unknown.err.contains(u"unknown command \"fly\""_s), qPrintable(unknown.err));

    // Wrong usage of a command points to that command's help.
    const Result wrong = pc.run({u"update"_s});
    QCOMPARE(wrong.code, int(cli::ExitCode::WrongUsage));
    QVERIFY2(wrong.err.contains(u"'corvane-update update --help'"_s), qPrintable(wrong.err));
}

void TestCli::exitCodes_data()
{
    // The expected codes are 0 for success, 1 for work that failed, 2 for wrong usage and 3 for a
    // handheld that is not there.
    QTest::addColumn<QStringList>("arguments");
    // 0 no device, 1 a device with a whole pair, 2 a device without serial.inf
    QTest::addColumn<int>("handheld");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("expected");

    QTest::newRow("help") << QStringList{u"--help"_s} << 0 << true << 0;
    QTest::newRow("version") << QStringList{u"--version"_s} << 0 << true << 0;
    QTest::newRow("no command") << QStringList{} << 0 << true << 2;
    QTest::newRow("unknown command") << QStringList{u"fly"_s} << 0 << true << 2;
    QTest::newRow("unknown option") << QStringList{u"devices"_s, u"--fast"_s} << 1 << true << 2;
    QTest::newRow("wrong usage in JSON") << QStringList{u"--json"_s, u"courses"_s} << 0 << true << 2;
    QTest::newRow("region not a number") << QStringList{u"courses"_s, u"ten"_s} << 0 << true << 2;
    // 40000 is refused as wrong usage, while the region 999 further down ends in 1: that number is
    // a possible region, and it takes the server to say that it has no courses.
    QTest::newRow("region out of range") << QStringList{u"courses"_s, u"40000"_s} << 0 << true << 2;
    QTest::newRow("update without courses") << QStringList{u"update"_s} << 1 << true << 2;
    QTest::newRow("update with both lists")
        << QStringList{u"update"_s, u"--courses"_s, u"1001"_s, u"--transfer-list"_s} << 1 << true << 2;
    QTest::newRow("course id not a number") << QStringList{u"update"_s, u"--courses"_s, u"1001,x"_s} << 1 << true << 2;
    // There is no /d, yet 2 is expected and not 3: options that exclude one another are judged
    // before the handhelds are looked for. The two devices to restore below work the same way.
    QTest::newRow("--all with --device") << QStringList{u"update"_s, u"--courses"_s, u"1001"_s,
                                                        u"--all"_s,  u"--device"_s,  u"/d"_s}
                                         << 1 << true << 2;
    QTest::newRow("two devices to restore")
        << QStringList{u"restore"_s, u"--device"_s, u"/a"_s, u"--device"_s, u"/b"_s} << 1 << true << 2;
    QTest::newRow("countries") << QStringList{u"countries"_s} << 0 << true << 0;
    QTest::newRow("courses of an unknown region") << QStringList{u"courses"_s, u"999"_s} << 0 << true << 1;
    QTest::newRow("server down") << QStringList{u"countries"_s} << 0 << false << 1;
    QTest::newRow("server down, JSON") << QStringList{u"countries"_s, u"--json"_s} << 0 << false << 1;
    QTest::newRow("devices without a device") << QStringList{u"devices"_s} << 0 << true << 3;
    QTest::newRow("verify without a device") << QStringList{u"verify"_s} << 0 << true << 3;
    QTest::newRow("verify without a device, JSON") << QStringList{u"verify"_s, u"--json"_s} << 0 << true << 3;
    QTest::newRow("update without a device") << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << 0 << true << 3;
    QTest::newRow("restore without a device") << QStringList{u"restore"_s} << 0 << true << 3;
    // A good handheld is connected in this row. A name given with --device is not replaced by what
    // discovery finds, so the missing one still ends in 3.
    QTest::newRow("named device missing")
        << QStringList{u"verify"_s, u"--device"_s, u"/nonexistent/card"_s} << 1 << true << 3;
    QTest::newRow("verify a whole pair") << QStringList{u"verify"_s} << 1 << true << 0;
    QTest::newRow("update with the server down")
        << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << 1 << false << 1;
    QTest::newRow("update of an unknown course")
        << QStringList{u"update"_s, u"--courses"_s, u"9999"_s} << 1 << true << 1;
    QTest::newRow("update without a serial number")
        << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << 2 << true << 1;
    // The command is well formed and the handheld is there; it is the empty list in the store that
    // leaves nothing to do, which counts as failed work and not as wrong usage.
    QTest::newRow("empty stored transfer list") << QStringList{u"update"_s, u"--transfer-list"_s} << 1 << true << 1;
    QTest::newRow("restore without a kept copy") << QStringList{u"restore"_s} << 1 << true << 1;
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, handheld);
    QFETCH(bool, serverUp);
    QFETCH(int, expected);

    Pc pc;
    // With the server down the address points to a local port where nothing listens, so the
    // refusal comes at once and no outside host is involved.
    pc.endpoint = serverUp
        ? server_.endpointUrl()
        : "http://127.0.0.1:"_ba + QByteArray::number(closedLoopbackPort()) + "/test/CorvaneGolfCheck.cfm?"_ba;
    // For 0 the list of discovered handhelds simply stays empty.
    if (handheld == 1)
        pc.discovered = {pc.folderDevice(u"card"_s, "CR-1"_ba)};
    else if (handheld == 2)
        pc.discovered = {pc.folderDevice(u"card"_s, QByteArray(), false)};
    const Result result = pc.run(arguments);
    // QVERIFY2 instead of QCOMPARE, so that a wrong code is shown together with what the program
    // wrote on standard error.
    QVERIFY2(result.code == expected, qPrintable(u"exit %1, stderr: %2"_s.arg(result.code).arg(result.err)));
    if (arguments.contains(u"--json"_s)) {
        // Scripts find the outcome and the reason in the one document.
        QCOMPARE(result.json().value(u"exitCode"_s).toInt(-1), expected);
        QVERIFY(result.json().value(u"problems"_s).toArray().isEmpty() == (expected == 0));
    } else if (expected == 0) {
        // Holds because this Pc has no terminal on standard error; with one, progress would appear
        // there on success too.
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    } else if (expected == 2 || expected == 3) {
        QVERIFY2(!result.err.isEmpty(), "wrong usage and a missing device are told on standard error");
    } else {
        // Where a failure is told depends on the work: a handheld's failure stands in its line of
        // the report, others on standard error. Either place is enough here.
        QVERIFY2(result.out.contains(u"FAILED"_s) || !result.err.isEmpty(), "a failure says why");
    }
}

// A club's script tells a refused connection from a bad certificate by libcurl's
// own error text in the report; the window's failure text stays beside it.
void TestCli::networkCauseInTheJsonReport_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("tlsServer"); // false: nothing listens
    QTest::addColumn<QString>("cause");

    const QStringList courses{u"courses"_s, u"10"_s, u"--json"_s};
    const QStringList update{u"update"_s, u"--courses"_s, u"1001"_s, u"--json"_s};
    // 7 is libcurl's code for a connection that could not be made, 60 the one for a certificate
    // that could not be verified.
    QTest::newRow("courses, connection refused") << courses << false << u"curl error 7: "_s;
    QTest::newRow("courses, self-signed certificate") << courses << true << u"curl error 60: "_s;
    QTest::newRow("update, connection refused") << update << false << u"curl error 7: "_s;
    QTest::newRow("update, self-signed certificate") << update << true << u"curl error 60: "_s;
}

void TestCli::networkCauseInTheJsonReport()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, tlsServer);
    QFETCH(QString, cause);

    // Static, so the certificates are made once and serve the rows that follow.
    static const TestCertificates certificates;
    QVERIFY2(certificates.problem().isEmpty(), qPrintable(certificates.problem()));
    // Built for the TLS rows alone. It has to live until the end of the test, where its received
    // requests are counted.
    std::optional<LoopbackServer> server;
    Pc pc;
    if (tlsServer) {
        server.emplace(QHostAddress(QHostAddress::LocalHost), certificates.selfSigned());
        // The planned reply is a good course list. If the certificate were accepted the run would
        // succeed and the checks below would fail, so it does not hide a missing refusal.
        server->setPlan({LoopbackServer::httpReply(200, "1001,Ashwick Links\r\n"_ba)});
        pc.endpoint = server->origin() + "/test/CorvaneGolfCheck.cfm?";
    } else {
        pc.endpoint
            = "http://127.0.0.1:"_ba + QByteArray::number(closedLoopbackPort()) + "/test/CorvaneGolfCheck.cfm?"_ba;
    }
    pc.discovered = {pc.folderDevice(u"card"_s, "CR-1"_ba)};
    const Result result = pc.run(arguments);
    QCOMPARE(result.code, 1);
    const QStringList problems = allProblems(result.json());
    QVERIFY2(problems.contains(u"the download from the course server failed"_s), qPrintable(problems.join(u'\n')));
    // The text after the code differs with the system and the library, so just the beginning is
    // compared.
    const auto withCause = std::find_if(problems.begin(), problems.end(),
                                        [&](const QString &problem) { return problem.startsWith(cause); });
    QVERIFY2(withCause != problems.end(), qPrintable(problems.join(u'\n')));
    // The connection ends in the TLS handshake, before HTTP begins: no request line, and with it
    // none of the request's content, reaches a server with a certificate that does not verify.
    if (server)
        QCOMPARE(server->requestHeads().size(), 0);
}

// A script learns why the country list was not stored: an answer that is no list
// leaves the stored one as it was; a store that takes no write is told with the
// store-failure message, which the window passes over in silence.
void TestCli::countryListNotStored_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("storeBlocked");
    QTest::addColumn<QString>("problem");

    const QString notAList = u"the server's answer is not a country list; the stored list stays as it was"_s;
    // Both rows are answers with status 200, so what tells them from a country list is their
    // content alone.
    QTest::newRow("web page") << "<html>\r\n<body>Log in</body>\r\n"_ba << false << notAList;
    QTest::newRow("error text") << "Database Error 17\r\n"_ba << false << notAList;
    QTest::newRow("store not writable") << "1,England,10,Kent\r\n"_ba << true
                                        << u"the country list could not be stored in <store>: "_s;
}

void TestCli::countryListNotStored()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, storeBlocked);
    QFETCH(QString, problem);

    // A server of this test's own, because the shared one gives real country lists and these rows
    // need other answers.
    LoopbackServer server;
    server.setPlan({LoopbackServer::httpReply(200, answer)});
    Pc pc;
    pc.endpoint = server.endpoint();
    // Something other than a file where the store belongs takes no change.
    if (storeBlocked)
        QVERIFY(QDir().mkpath(pc.temp.path() + u"/config/registry.reg"_s));
    const Result result = pc.run({u"countries"_s, u"--json"_s});
    QCOMPARE(result.code, 1);
    const QStringList problems = allProblems(result.json());
    // The placeholder becomes the store's path, in a copy because replace changes the string it is
    // called on. The beginning is enough, as the cause that follows comes from the system.
    const bool told = std::any_of(problems.begin(), problems.end(), [&](const QString &shown) {
        return shown.startsWith(QString(problem).replace(u"<store>"_s, pc.store.path()));
    });
    QVERIFY2(told, qPrintable(problems.join(u'\n')));
    // The one problem of the run: no temporary copy named, no courses asked for.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(!problems.first().contains(u"County.mx"_s), qPrintable(problems.first()));
    // The report leaves the list out altogether when it was not stored, even in the row where the
    // server's answer was a good list.
    QVERIFY(!result.json().contains(u"countries"_s));
    QVERIFY(!basRegistry::KeyExists(pc.store, basRegistry::Root::LocalMachine,
                                    basRegistry::productSubkey(basRegistry::kCountriesSubkey)));
}

void TestCli::twoDevicesEachWithItsOwnDigest()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // The second serial number ends in CR LF. Those two bytes belong to it: they enter the digest
    // and come back in the report, so trimming anywhere on the way would show here.
    const QList<QByteArray> serials = {"CR-1"_ba, "CR-2\r\n"_ba};
    const QString first = pc.folderDevice(u"first"_s, serials[0]);
    const QString second = pc.folderDevice(u"second"_s, serials[1]);
    // Earlier tests have asked the shared server too, so what this run asks begins at this
    // position.
    const qsizetype before = server_.answeredTypes().size();

    const Result result = pc.run(
        {u"update"_s, u"--courses"_s, u"1001,1013"_s, u"--device"_s, first, u"--device"_s, second, u"--json"_s});
    QCOMPARE(result.code, 0);
    // Waits until the server process has noted the three answers, since the run can be over before
    // its list is complete.
    QVERIFY(server_.waitForAnswered(before + 3));
    // One answer of type 1 and two of type 3, in this order and with nothing after them at that
    // moment.
    QCOMPARE(server_.answeredTypes().mid(before), (QList<QByteArray>{"1", "3", "3"}));

    const QJsonArray devices = result.json().value(u"devices"_s).toArray();
    QCOMPARE(devices.size(), 2);
    QList<QByteArray> digests;
    for (int i = 0; i < 2; ++i) {
        const QString root = i == 0 ? first : second;
        const QByteArray database = readFile(pairFolder(root) + u"golf.db"_s);
        const QByteArray digest = md5Hex(database + serials[i]);
        QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), todaysInfo(database, serials[i]));
        QCOMPARE(devices[i].toObject().value(u"digest"_s).toString().toLatin1(), digest);
        QCOMPARE(devices[i].toObject().value(u"serial"_s).toString().toLatin1(), serials[i]);
        digests.append(digest);
    }
    // Both handhelds get the same courses, but the serial number is part of the digest. A golf.inf
    // copied from one to the other would not match.
    QVERIFY(digests[0] != digests[1]);
}

void TestCli::verifyOfAWholeAndABrokenPair()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString whole = pc.folderDevice(u"whole"_s, "CR-1"_ba);
    const QString broken = pc.folderDevice(u"broken"_s, "CR-2"_ba);
    // Adds a line to golf.db and leaves golf.inf alone, so the digest in golf.inf no longer fits
    // and the pair counts as broken.
    writeFile(pairFolder(broken) + u"golf.db"_s, kOldDatabase + "H,2,3,1,120\r\n");
    pc.discovered = {whole, broken};

    const Result text = pc.run({u"verify"_s});
    // One broken pair is enough for the exit code 1, although the other is reported as whole.
    QCOMPARE(text.code, 1);
    QCOMPARE(text.out, whole + u"  CR-1  whole\n"_s + broken + u"  CR-2  broken\n"_s);

    const Result json = pc.run({u"verify"_s, u"--json"_s});
    QCOMPARE(json.code, 1);
    const QJsonArray devices = json.json().value(u"devices"_s).toArray();
    QCOMPARE(devices[0].toObject().value(u"whole"_s).toBool(), true);
    QCOMPARE(devices[1].toObject().value(u"whole"_s).toBool(), false);
    QCOMPARE(devices[1].toObject().value(u"pair"_s).toString(), u"broken"_s);

    // Naming the whole handheld leaves the broken one out of the judgement, and the code is 0
    // again.
    QCOMPARE(pc.run({u"verify"_s, u"--device"_s, whole}).code, 0);
}

void TestCli::interruptedUpdateIsTold_data()
{
    // The files that stand in the handheld's folder when the update stopped. "golf.db=new" is a
    // golf.db holding the new content; a name without the sign gets the content that belongs to it
    // in the test's table.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("problem");
    const QString keepsNew = u"an update was interrupted while it swapped golf.db and golf.inf; the next update "
                             u"finishes it and keeps the new pair (golf.inf 1.26.5.3)"_s;
    const QString keepsOld = u"an update was interrupted while it swapped golf.db and golf.inf; the next update "
                             u"finishes it and keeps the pair it had before (golf.inf 1.08.12.5)"_s;
    // The moments of a swap: golf.inf set aside, then golf.db, then the new golf.db in place.
    QTest::newRow("golf.inf set aside") << QStringList{u"golf.db"_s, u"golf.inf.old"_s, u"golf.db.new"_s,
                                                       u"golf.inf.new"_s}
                                        << u"broken"_s << u"new"_s << u"1.26.5.3"_s << keepsNew;
    // With neither golf.db nor golf.inf under its own name the state is "absent" and not "broken",
    // though nothing is lost: both pairs are still there under other names.
    QTest::newRow("both set aside") << QStringList{u"golf.db.old"_s, u"golf.inf.old"_s, u"golf.db.new"_s,
                                                   u"golf.inf.new"_s}
                                    << u"absent"_s << u"new"_s << u"1.26.5.3"_s << keepsNew;
    // The new golf.db has no golf.inf beside it yet, so the state is "broken" until golf.inf.new
    // takes its place.
    QTest::newRow("new golf.db in place")
        << QStringList{u"golf.db=new"_s, u"golf.db.old"_s, u"golf.inf.old"_s, u"golf.inf.new"_s} << u"broken"_s
        << u"new"_s << u"1.26.5.3"_s << keepsNew;
    // Without golf.inf.new the new pair cannot be completed. The old one can, from golf.db and
    // golf.inf.old, so this is the row that keeps the old version.
    QTest::newRow("staged golf.inf not whole") << QStringList{u"golf.db"_s, u"golf.inf.old"_s, u"golf.db.new"_s}
                                               << u"broken"_s << u"old"_s << u"1.08.12.5"_s << keepsOld;
}

// verify and devices tell of an update that stopped in its swap, and which pair the
// next update keeps; neither touches the handheld.
void TestCli::interruptedUpdateIsTold()
{
    QFETCH(QStringList, files);
    QFETCH(QString, state);
    QFETCH(QString, kept);
    QFETCH(QString, version);
    QFETCH(QString, problem);
    Pc pc;
    const QByteArray serial = "CR-1"_ba;
    // Made without a pair, since the files of the row are the whole content of the folder.
    const QString root = pc.folderDevice(u"card"_s, serial, false);
    const QByteArray newDatabase = "C,1001,Ashwick Links\r\n"_ba;
    const QMap<QString, QByteArray> content{
        {u"golf.db"_s, kOldDatabase},         {u"golf.db.old"_s, kOldDatabase},
        {u"golf.inf.old"_s, oldInfo(serial)}, {u"golf.db.new"_s, newDatabase},
        {u"golf.db=new"_s, newDatabase},      {u"golf.inf.new"_s, todaysInfo(newDatabase, serial)}};
    // section takes the part before the equals sign as the file name, while the content is looked
    // up by the full entry: "golf.db=new" writes the new database to golf.db.
    for (const QString &file : files)
        writeFile(pairFolder(root) + file.section(u'=', 0, 0), content.value(file));
    // The names are noted now and compared at the end. An attempt to finish the swap would rename
    // or remove files and so change the list.
    const QStringList before = QDir(pairFolder(root)).entryList(QDir::Files, QDir::Name);
    pc.discovered = {root};

    const Result text = pc.run({u"verify"_s});
    QCOMPARE(text.code, 1);
    QCOMPARE(text.out, root + u"  CR-1  "_s + state + u"  ("_s + problem + u")\n"_s);
    // Listing goes well whatever the pair: only verify judges it.
    const Result listed = pc.run({u"devices"_s});
    QCOMPARE(listed.code, 0);
    QVERIFY2(listed.out.contains(u"  "_s + state + u"  ("_s + problem + u')'), qPrintable(listed.out));

    // The JSON report keeps apart what is there now, in "pair", and what the next update would
    // keep, in "interrupted".
    const QJsonObject device = pc.run({u"verify"_s, u"--json"_s}).json().value(u"devices"_s).toArray()[0].toObject();
    QCOMPARE(device.value(u"pair"_s).toString(), state);
    QCOMPARE(device.value(u"interrupted"_s).toObject().value(u"kept"_s).toString(), kept);
    QCOMPARE(device.value(u"interrupted"_s).toObject().value(u"version"_s).toString(), version);
    QCOMPARE(QDir(pairFolder(root)).entryList(QDir::Files, QDir::Name), before);
}

// A handheld that another program writes to is not read: verify and devices name the
// writer, and update leaves the handheld alone.
void TestCli::handheldThatAnotherProgramWritesTo()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    // The other program is played by this process: a second device on the same folder that holds
    // the claim while the command runs.
    device::FolderDevice writer(root, [](int) {});
    // Has to stay in scope to the end of the test, as the commands below expect the claim to be
    // held.
    const device::WriterClaim held = writer.claimWriter(u"\\DUVIRA\\"_s);
    QVERIFY(held.granted());
    QFile comm(u"/proc/self/comm"_s);
    QVERIFY(comm.open(QIODevice::ReadOnly));
    // The name, process and user are those of the test itself. The name is read from /proc, which
    // ends it with a line break, hence the trimming.
    const QString holder = u"another program is writing to the handheld: %1 (process %2, user %3)"_s
                               .arg(QString::fromLocal8Bit(comm.readAll().trimmed()))
                               .arg(::getpid())
                               .arg(device::userNameOf(::getuid()));

    // The serial number is still told, but both commands end in 1. For devices that differs from a
    // broken pair, which it lists with code 0.
    for (const QString &command : {u"verify"_s, u"devices"_s}) {
        const Result text = pc.run({command});
        QCOMPARE(text.code, 1);
        QCOMPARE(text.out, root + u"  CR-1  ("_s + holder + u")\n"_s);
    }
    const QJsonObject device = pc.run({u"verify"_s, u"--json"_s}).json().value(u"devices"_s).toArray()[0].toObject();
    QCOMPARE(device.value(u"busy"_s).toBool(), true);
    QCOMPARE(device.value(u"whole"_s).toBool(), false);
    // The pair was not looked at, so the report leaves its state out and does not guess one.
    QVERIFY(!device.contains(u"pair"_s));
}

void TestCli::restoreAfterUpdate()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // Ends in a line break on purpose: it has to survive in the digest and in the folder name of
    // the backups, while the text output shows it trimmed as CR-7.
    const QByteArray serial = "CR-7\r\n"_ba;
    const QString root = pc.folderDevice(u"card"_s, serial);
    pc.discovered = {root};

    QCOMPARE(pc.run({u"update"_s, u"--courses"_s, u"1001"_s}).code, 0);
    const QByteArray updated = readFile(pairFolder(root) + u"golf.db"_s);
    const QByteArray updatedInfo = readFile(pairFolder(root) + u"golf.inf"_s);
    QVERIFY(updated != kOldDatabase);

    const Result text = pc.run({u"restore"_s});
    QCOMPARE(text.code, 0);
    // The serial number's line break is kept in the folder name as %0D%0A.
    const QString copies = pc.backups() + u"/CR-7%0D%0A"_s;
    // The folders come sorted by name, and the lines below count on the older copy being first and
    // the one made by the restore last.
    const QStringList kept = QDir(copies).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The old pair, and the pair the restore replaced, kept before it.
    QCOMPARE(kept.size(), 2);
    QCOMPARE(text.out,
             root + u"  CR-7  restored from "_s + copies + u'/' + kept.first()
                 + u"  (the course database it replaced is kept in "_s + copies + u'/' + kept.last() + u")\n"_s);
    QCOMPARE(readFile(pairFolder(root) + u"golf.db"_s), kOldDatabase);
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), oldInfo(serial));
    // The files staged for the swap are gone once it is done; one left behind would look like an
    // interrupted update.
    QVERIFY(!QFile::exists(pairFolder(root) + u"golf.db.new"_s));
    QVERIFY(!QFile::exists(pairFolder(root) + u"golf.inf.new"_s));

    // A restore is undone by restoring what it replaced: the newest copy now.
    const Result json = pc.run({u"restore"_s, u"--json"_s, u"--device"_s, root});
    QCOMPARE(json.code, 0);
    QCOMPARE(json.json().value(u"device"_s).toObject().value(u"version"_s).toString(), u"1.26.5.3"_s);
    QCOMPARE(readFile(pairFolder(root) + u"golf.db"_s), updated);
    // Both files are back byte for byte, so a restore keeps enough to undo itself completely.
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), updatedInfo);
}

void TestCli::restoreTakesTheNewestCopy()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    // Made newest first, so that neither the order of making nor of listing decides.
    const QByteArray newest = "C,1003,Newest\r\n"_ba;
    // All three copies have a digest that fits, so none is passed over as damaged and the name of
    // the folder is what decides.
    const QString newestCopy = keepCopy(pc.backups(), u"CR-1"_s, u"20260101T080000000Z"_s, newest,
                                        infoFile("1.26.1.1"_ba, md5Hex(newest + "CR-1")));
    const QByteArray middle = "C,1002,Middle\r\n"_ba;
    keepCopy(pc.backups(), u"CR-1"_s, u"20250101T080000000Z"_s, middle,
             infoFile("1.25.1.1"_ba, md5Hex(middle + "CR-1")));
    const QByteArray oldest = "C,1001,Oldest\r\n"_ba;
    keepCopy(pc.backups(), u"CR-1"_s, u"20240101T080000000Z"_s, oldest,
             infoFile("1.24.1.1"_ba, md5Hex(oldest + "CR-1")));

    const Result result = pc.run({u"restore"_s, u"--json"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.json()[u"device"_s][u"backup"_s].toString(), newestCopy);
    QCOMPARE(readFile(pairFolder(root) + u"golf.db"_s), newest);
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), infoFile("1.26.1.1"_ba, md5Hex(newest + "CR-1")));
}

void TestCli::restoreRefusesADamagedCopy()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    const QByteArray kept = "C,1003,Kept\r\n"_ba;
    // The digest covers the text without the "H,1,4" that is added to golf.db, as if the copy had
    // been changed after it was made.
    const QString copy = keepCopy(pc.backups(), u"CR-1"_s, u"20260101T080000000Z"_s, kept + "H,1,4",
                                  infoFile("1.26.1.1"_ba, md5Hex(kept + "CR-1")));

    const Result result = pc.run({u"restore"_s, u"--json"_s});
    QCOMPARE(result.code, 1);
    const QJsonObject device = result.json().value(u"device"_s).toObject();
    // The default true makes a report without "ok" fail, where a plain toBool() would read the
    // missing key as the expected false.
    QCOMPARE(device.value(u"ok"_s).toBool(true), false);
    const QString problems = device.value(u"problems"_s).toVariant().toStringList().join(u'\n');
    QVERIFY2(problems.contains(u"damaged"_s) && problems.contains(copy), qPrintable(problems));
    QCOMPARE(readFile(pairFolder(root) + u"golf.db"_s), kOldDatabase);
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), oldInfo("CR-1"_ba));
    // The exact list of files shows that nothing was staged on the handheld: the copy is checked
    // before the pair is touched.
    QCOMPARE(QDir(pairFolder(root)).entryList(QDir::Files), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

void TestCli::oneOfTwoFails_data()
{
    // The place of the failing handheld on the command line, 0 or 1. Both places are tried, since
    // a failure could stop just what comes after it.
    QTest::addColumn<int>("failing");
    // "no serial file": a handheld without DUVIRA\serial.inf; "gone": one that goes
    // away in the middle of its update.
    QTest::addColumn<QString>("fault");
    QTest::newRow("first has no serial file") << 0 << u"no serial file"_s;
    QTest::newRow("second has no serial file") << 1 << u"no serial file"_s;
    QTest::newRow("first goes away during its update") << 0 << u"gone"_s;
    QTest::newRow("second goes away during its update") << 1 << u"gone"_s;
}

// One handheld failing neither stops the other nor passes for success.
void TestCli::oneOfTwoFails()
{
    QFETCH(int, failing);
    QFETCH(QString, fault);
    const QByteArray serial = "CR-2"_ba;
    std::unique_ptr<device::MemoryDevice> memory;
    // Builds the in-memory handheld anew. It is called before each run because a run changes the
    // device's files and its count of operations.
    const auto makeMemory = [&] {
        memory = std::make_unique<device::MemoryDevice>();
        memory->addFile(u"\\DUVIRA\\serial.inf"_s, serial);
        memory->addFile(u"\\DUVIRA\\DB\\golf.db"_s, kOldDatabase);
        memory->addFile(u"\\DUVIRA\\DB\\golf.inf"_s, oldInfo(serial));
    };
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString good = pc.folderDevice(u"good"_s, "CR-1"_ba);
    QString bad = u"memory"_s;
    if (fault == u"no serial file"_s)
        bad = pc.folderDevice(u"bad"_s, QByteArray());
    // Lends whichever device the pointer holds at that moment, so the rebuilt one is used without
    // setting this function again.
    pc.open = [&](const QString &root) -> std::unique_ptr<device::WindowsCE> {
        if (root == u"memory"_s)
            return std::make_unique<LentDevice>(*memory);
        return cli::openFolderDevice(root);
    };
    // The operations of a run that only connects: the update goes away a little later.
    makeMemory();
    // This run finds out how many operations it takes to connect and list. The number is measured
    // and not written down, so it follows changes in how the program connects.
    QCOMPARE(pc.run({u"devices"_s, u"--device"_s, u"memory"_s}).code, 0);
    const qint64 connectOperations = memory->operations();

    QStringList roots{good};
    // Inserting at 0 gives bad, good; inserting at 1 gives good, bad.
    roots.insert(failing, bad);
    QStringList arguments{u"update"_s, u"--courses"_s, u"1001"_s};
    for (const QString &root : roots)
        arguments << u"--device"_s << root;

    for (const bool json : {false, true}) {
        makeMemory();
        // The handheld stops answering a few operations after the measured count, which is meant
        // to fall inside the update. In the rows without a serial file this device is not named,
        // and the setting has no effect.
        memory->goneAfter = connectOperations + 8;
        // Puts the old database back, so that the courses found afterwards come from this pass and
        // not from the one before.
        QFile::remove(pairFolder(good) + u"golf.db"_s);
        writeFile(pairFolder(good) + u"golf.db"_s, kOldDatabase);
        const Result result = pc.run(json ? arguments + QStringList{u"--json"_s} : arguments);
        QCOMPARE(result.code, 1);

        const QByteArray database = readFile(pairFolder(good) + u"golf.db"_s);
        QVERIFY(database.contains("C,1001,"));
        QCOMPARE(readFile(pairFolder(good) + u"golf.inf"_s), todaysInfo(database, "CR-1"_ba));
        if (fault == u"gone"_s) {
            // Makes the device answer again so that its files can be looked at.
            memory->reattach();
            // The comparison is between optionals: a golf.db that is missing passes as well as one
            // with other content. What must not be there is the good handheld's new database.
            QVERIFY(memory->file(u"\\DUVIRA\\DB\\golf.db"_s) != std::optional(database));
        }
        if (!json) {
            // Each handheld's line as it ends, whichever ends first.
            const QStringList out = lines(result.out);
            QCOMPARE(out.size(), 3);
            // The name can be a path, whose dots and other signs would have a meaning in a
            // pattern, so it is escaped.
            QCOMPARE(out.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(bad) + u"  .*  FAILED  \\("_s))
                         .size(),
                     1);
            QCOMPARE(out.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(good) + u"  CR-1  updated  "_s))
                         .size(),
                     1);
            QCOMPARE(out[2], u"1 of 2 devices updated"_s);
            continue;
        }
        QCOMPARE(result.json().value(u"ok"_s).toBool(true), false);
        QCOMPARE(result.json().value(u"exitCode"_s).toInt(), 1);
        const QJsonArray devices = result.json().value(u"devices"_s).toArray();
        QCOMPARE(devices.size(), 2);
        // Unlike the text lines, the JSON list keeps the order of the command line, so the place
        // of the failing handheld is known.
        const QJsonObject failed = devices[failing].toObject();
        QCOMPARE(failed.value(u"device"_s).toString(), bad);
        QCOMPARE(failed.value(u"ok"_s).toBool(true), false);
        QVERIFY(!failed.value(u"problems"_s).toArray().isEmpty());
        const QJsonObject updated = devices[1 - failing].toObject();
        QCOMPARE(updated.value(u"device"_s).toString(), good);
        QCOMPARE(updated.value(u"ok"_s).toBool(), true);
        QCOMPARE(updated.value(u"digest"_s).toString().toLatin1(), md5Hex(database + "CR-1"));
    }
}

void TestCli::defaultHandheldOrAll_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("secondUpdated");
    QTest::newRow("without --all: the one the window would take") << QStringList() << false;
    QTest::newRow("--all: every handheld found") << QStringList{u"--all"_s} << true;
}

void TestCli::defaultHandheldOrAll()
{
    QFETCH(QStringList, options);
    QFETCH(bool, secondUpdated);
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString first = pc.folderDevice(u"first"_s, "CR-1"_ba);
    const QString second = pc.folderDevice(u"second"_s, "CR-2"_ba);
    // Two handhelds are found and none is named. Without --all the first of the list is the one
    // updated.
    pc.discovered = {first, second};

    const Result result = pc.run(QStringList{u"update"_s, u"--courses"_s, u"1001"_s} + options);
    QCOMPARE(result.code, 0);
    QVERIFY(readFile(pairFolder(first) + u"golf.db"_s).contains("C,1001,"));
    const QByteArray secondDatabase = readFile(pairFolder(second) + u"golf.db"_s);
    QCOMPARE(secondDatabase.contains("C,1001,"), secondUpdated);
    // Together with the line above: the second handheld has either the new course or exactly its
    // old bytes, with nothing in between.
    QCOMPARE(secondDatabase == kOldDatabase, !secondUpdated);
    QCOMPARE(lines(result.out).last(), secondUpdated ? u"2 of 2 devices updated"_s : u"1 of 1 devices updated"_s);
}

void TestCli::updateWithTheStoredTransferList()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    // The ids are deliberately not in ascending order, and the report below has to give them in
    // the order of the list.
    storeTransferList(pc.store, {"1013,Coldley Golf Club"_ba, "1001,Ashwick Links"_ba, "1005,Bramblehurst Links"_ba});

    const Result result = pc.run({u"update"_s, u"--transfer-list"_s, u"--json"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.json().value(u"courses"_s).toArray(), (QJsonArray{1013, 1001, 1005}));
    const QByteArray database = readFile(pairFolder(root) + u"golf.db"_s);
    for (const QByteArray &course : {"C,1013,"_ba, "C,1001,"_ba, "C,1005,"_ba})
        QVERIFY2(database.contains(course), course.constData());
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), todaysInfo(database, "CR-1"_ba));
}

// The courses of every update from this PC are noted beside the handheld's backups
// and told while its pair is the one written: names from the stored transfer list
// where it has the id, the id alone otherwise.
void TestCli::coursesOfEachUpdateAreTold()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    // Course 1005 is left out of the list on purpose: the second update asks for it and must tell
    // it by its id alone.
    storeTransferList(pc.store, {"1013,Coldley Golf Club"_ba, "1001,Ashwick Links"_ba});
    // The text goes on with the time of the update, which differs from run to run, so the check
    // ends here.
    const QString written = u" (written from this PC "_s;

    QCOMPARE(pc.run({u"update"_s, u"--transfer-list"_s}).code, 0);
    QString line = pc.run({u"devices"_s}).out;
    QVERIFY2(line.startsWith(root
                             + u"  CR-1  golf.inf 1.26.5.3  whole  courses: 1013 Coldley Golf Club; 1001 "
                               u"Ashwick Links"_s
                             + written),
             qPrintable(line));

    QCOMPARE(pc.run({u"update"_s, u"--courses"_s, u"1005,1001"_s}).code, 0);
    const Result json = pc.run({u"devices"_s, u"--json"_s});
    const QJsonObject courses = json.json()[u"devices"_s][0][u"courses"_s].toObject();
    QCOMPARE(courses[u"known"_s].toBool(), true);
    QCOMPARE(courses[u"version"_s].toString(), u"1.26.5.3"_s);
    QCOMPARE(courses[u"list"_s].toArray(),
             (QJsonArray{QJsonObject{{u"id"_s, 1005}, {u"name"_s, QJsonValue::Null}},
                         QJsonObject{{u"id"_s, 1001}, {u"name"_s, u"Ashwick Links"_s}}}));
    QVERIFY(QDateTime::fromString(courses[u"written"_s].toString(), Qt::ISODateWithMs).isValid());

    // The copy the second update kept holds the first update's courses.
    const QJsonArray copies = pc.run({u"backups"_s, u"--json"_s}).json()[u"handhelds"_s][0][u"copies"_s].toArray();
    // Two copies for two updates: the pair the handheld came with and the pair of the first
    // update. The newest stands first.
    QCOMPARE(copies.size(), 2);
    QCOMPARE(copies[0][u"courses"_s][u"list"_s].toArray().size(), 2);
    QCOMPARE(copies[0][u"courses"_s][u"list"_s][0][u"name"_s].toString(), u"Coldley Golf Club"_s);
    // The pair the handheld came with was not written from this PC, so its copy knows no courses.
    // The default true lets a missing key fail.
    QCOMPARE(copies[1][u"courses"_s][u"known"_s].toBool(true), false);

    // golf.db changed behind golf.inf: nothing is told of its courses.
    writeFile(pairFolder(root) + u"golf.db"_s, readFile(pairFolder(root) + u"golf.db"_s) + "H,1");
    line = pc.run({u"devices"_s}).out;
    QVERIFY2(line.endsWith(u"broken  courses unknown (golf.db does not match golf.inf)\n"_s), qPrintable(line));
    // A whole pair from elsewhere is not taken for one of ours.
    writeFile(pairFolder(root) + u"golf.db"_s, kOldDatabase);
    writeFile(pairFolder(root) + u"golf.inf"_s, oldInfo("CR-1"_ba));
    line = pc.run({u"devices"_s}).out;
    QVERIFY2(line.endsWith(u"whole  courses unknown (golf.inf matches no update written from this PC)\n"_s),
             qPrintable(line));

    // Where the courses cannot be noted (a file stands at the handheld's folder), the
    // update of a handheld without a pair to keep still goes through, and says so.
    const QString bare = pc.folderDevice(u"bare"_s, "CR-2"_ba, false);
    // With a file of that name in the way, the folder for this handheld cannot be made. The
    // handheld has no old pair, so no copy is needed either, and the note is what fails.
    writeFile(pc.backups() + u"/CR-2"_s, "not a folder"_ba);
    const Result unnoted = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, bare, u"--json"_s});
    QCOMPARE(unnoted.code, 0);
    const QJsonObject handheld = unnoted.json()[u"devices"_s][0].toObject();
    // The handheld counts as updated and the exit code stays 0, yet "problems" is not empty. A
    // script must not take a listed problem for a failed update.
    QCOMPARE(handheld[u"ok"_s].toBool(), true);
    const QString problem = handheld[u"problems"_s].toArray().first().toString();
    QVERIFY2(problem.startsWith(u"the courses of this update could not be noted in "_s + pc.backups() + u": "_s),
             qPrintable(problem));
}

// A serial number too long for a folder name of its own: its copies go to a short,
// stable folder, so every later update keeps the pair first and goes through.
void TestCli::aLongSerialNumberIsUpdatedAgainAndAgain()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // 300 characters are more than the 255 bytes that common file systems allow for one name.
    const QByteArray serial = QByteArray(300, '7');
    const QString root = pc.folderDevice(u"card"_s, serial);
    pc.discovered = {root};
    QStringList kept;
    // The first update keeps the old pair, the second the pair of the first, the third that of the
    // second, so three copies are expected below.
    for (const QString &course : {u"1001"_s, u"1005"_s, u"1013"_s}) {
        const Result result = pc.run({u"update"_s, u"--courses"_s, course, u"--json"_s});
        QVERIFY2(result.code == 0, qPrintable(result.out));
        kept.append(result.json()[u"devices"_s][0][u"backup"_s].toString());
    }
    // The copy's parent folder has to be the one the program itself works out for this serial
    // number. Were it different at each update, the copies would not be found together.
    QCOMPARE(QDir(QFileInfo(kept[0]).path()).dirName(), device::PairBackups::folderNameOf(serial));
    QVERIFY(kept[1] != kept[0] && kept[2] != kept[1]);
    // The copies are listed under the serial number itself.
    const QJsonObject listed = pc.run({u"backups"_s, u"--json"_s}).json()[u"handhelds"_s][0].toObject();
    // The short folder name does not give the 300 digits back, so the full serial number has to be
    // kept somewhere else than in that name.
    QCOMPARE(listed[u"serial"_s].toString(), QString::fromLatin1(serial));
    QCOMPARE(listed[u"copies"_s].toArray().size(), 3);
}

void TestCli::devicePulledMidUpdateLeavesAWholePair()
{
    const QByteArray serial = "CR-9"_ba;
    const QString dbFolder = u"\\DUVIRA\\DB\\"_s;
    const auto makeDevice = [&] {
        auto handheld = std::make_unique<device::MemoryDevice>();
        handheld->addFolder(u"\\My Documents"_s);
        handheld->addFile(u"\\DUVIRA\\serial.inf"_s, serial);
        handheld->addFile(dbFolder + u"golf.db"_s, kOldDatabase);
        handheld->addFile(dbFolder + u"golf.inf"_s, oldInfo(serial));
        return handheld;
    };
    std::unique_ptr<device::MemoryDevice> handheld;
    // Builds a new handheld, lets it vanish after the given number of operations and returns the
    // exit code. The device stays in the outer variable for examination; without a number it stays
    // connected to the end.
    const auto runUpdate = [&](std::optional<qint64> goneAfter) {
        handheld = makeDevice();
        handheld->goneAfter = goneAfter;
        Pc pc;
        pc.endpoint = server_.endpointUrl();
        pc.discovered = {u"memory"_s};
        pc.open = [&](const QString &) { return std::make_unique<LentDevice>(*handheld); };
        return pc.run({u"update"_s, u"--courses"_s, u"1001,1013"_s}).code;
    };

    QCOMPARE(runUpdate(std::nullopt), 0);
    // The length of an undisturbed update, which sets the loop below. With 200 operations it would
    // try 0, 10, 20 and so on up to 160, then 161 to 199 one by one: 56 runs in place of 200.
    const qint64 operations = handheld->operations();
    const QByteArray newDatabase = *handheld->file(dbFolder + u"golf.db"_s);

    // Every operation of the swap at its end, and a sample of the ones before it.
    for (qint64 gone = 0; gone < operations;
         gone += gone < operations - 40 ? std::max<qint64>(1, operations / 20) : 1) {
        const int code = runUpdate(gone);
        // From here on the handheld is back, with its files as they were when it went away.
        handheld->reattach();
        base::NoProgress progress;
        device::DeviceFiles files(*handheld, base::Turn(), progress);
        device::DeviceConnection connection(files);
        device::PairInstaller installer(files, connection, [] { return QString(); });
        // The same recovery that a later update runs. The promise under test is for the state
        // after it; right after the loss the two files may well not fit together.
        installer.recoverInterruptedUpdate({serial, u"\\DUVIRA\\"_s, dbFolder});
        const device::InstalledPair pair = device::readInstalledPair(files, dbFolder, serial);
        const QString where = u"device gone after %1 of %2 operations, exit %3"_s.arg(gone).arg(operations).arg(code);
        const QByteArray oldDigest = device::pairDigest(kOldDatabase, serial);
        const QByteArray newDigest = device::pairDigest(newDatabase, serial);
        QVERIFY2(pair.state() == device::InstalledPair::State::Whole, qPrintable(where));
        // Whole alone would not be enough: the pair has to be the old or the new one, not a third
        // that happens to match.
        QVERIFY2(*pair.databaseDigest == oldDigest || *pair.databaseDigest == newDigest, qPrintable(where));
        // Success may be reported just when the new pair is there. The reverse is not asked: a run
        // that failed may have left either pair.
        if (code == 0)
            QVERIFY2(*pair.databaseDigest == newDigest, qPrintable(where));
        else
            QVERIFY2(code == 1 || code == 3, qPrintable(where));
    }
}

// Two handhelds, the first of which is slow to walk: it waits until the second has
// been updated. Worked on one after another, the second would wait for the first.
void TestCli::aSlowHandheldHoldsBackNoOther()
{
    // The result depends on both handhelds being worked on at the same time. In sequence the slow
    // one, named first, would hold the update up for its whole minute.
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString fast = pc.folderDevice(u"fast"_s, "CR-1"_ba);
    // Called while the other update is writing, so it may see half-written files. The course alone
    // could appear before golf.inf fits; asking for both makes it true for a finished pair alone.
    const auto fastUpdated = [&] {
        const QByteArray database = readFile(pairFolder(fast) + u"golf.db"_s);
        return database.contains("C,1001,")
            && readFile(pairFolder(fast) + u"golf.inf"_s) == todaysInfo(database, "CR-1");
    };
    device::MemoryDevice memory;
    memory.addFile(u"\\DUVIRA\\serial.inf"_s, "CR-2"_ba);
    memory.addFile(u"\\DUVIRA\\DB\\golf.db"_s, kOldDatabase);
    memory.addFile(u"\\DUVIRA\\DB\\golf.inf"_s, oldInfo("CR-2"_ba));
    // Wraps the in-memory device, and is itself lent to the program, so its flag can be read after
    // the run.
    WaitingDevice slow(memory, fastUpdated);
    pc.open = [&](const QString &root) -> std::unique_ptr<device::WindowsCE> {
        if (root == u"slow"_s)
            return std::make_unique<LentDevice>(slow);
        return cli::openFolderDevice(root);
    };

    const Result result
        = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, u"slow"_s, u"--device"_s, fast, u"--json"_s});
    // Checked first, because after a timeout the update still goes through and the checks below
    // would pass.
    QVERIFY2(slow.wentOnCue, "the slow handheld's walk waited for the other handheld's update in vain");
    QCOMPARE(result.code, 0);
    const QJsonArray devices = result.json().value(u"devices"_s).toArray();
    QCOMPARE(devices.size(), 2);
    // The report keeps the order the handhelds were named in.
    QCOMPARE(devices[0].toObject().value(u"device"_s).toString(), u"slow"_s);
    QCOMPARE(devices[0].toObject().value(u"serial"_s).toString(), u"CR-2"_s);
    QCOMPARE(devices[1].toObject().value(u"device"_s).toString(), fast);
    // Holding back must not mean leaving out: the slow handheld gets its courses as well.
    QVERIFY(memory.file(u"\\DUVIRA\\DB\\golf.db"_s)->contains("C,1001,"));
}

// A handheld whose folders never end is walked as far as the walk goes, and told so.
void TestCli::aListingWithoutEnd()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // Lowered so that the walk over endless folders ends soon. The number comes back in the
    // expected message.
    pc.walkBounds.entries = 5000;
    device::MemoryDevice memory;
    EndlessFolders endless(memory);
    pc.open = [&](const QString &) { return std::make_unique<LentDevice>(endless); };
    pc.discovered = {u"endless"_s};
    const Result result = pc.run({u"devices"_s});
    QCOMPARE(result.code, int(cli::ExitCode::WorkFailed));
    QCOMPARE(
        result.out,
        u"endless  -  (the search for DUVIRA/serial.inf stopped after 5000 entries, more than a handheld holds)\n"_s);
}

// A handheld named twice is updated once; a handheld under two names (its folder and
// a link to it) is updated under each, one after the other, never by two writers.
void TestCli::oneHandheldUnderTwoNames()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    const QString link = pc.temp.path() + u"/mounted-again"_s;
    // A symbolic link, so the two paths differ as text and lead to the same folder.
    QVERIFY(QFile::link(root, link));

    // The same path twice is one handheld: one line and a total of 1.
    const Result twice = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, root, u"--device"_s, root});
    QCOMPARE(twice.code, 0);
    QCOMPARE(lines(twice.out),
             (QStringList{root + u"  CR-1  updated  golf.inf 1.26.5.3"_s, u"1 of 1 devices updated"_s}));

    const Result linked
        = pc.run({u"update"_s, u"--courses"_s, u"1001,1013"_s, u"--device"_s, root, u"--device"_s, link});
    QVERIFY2(linked.code == 0, qPrintable(linked.out + linked.err));
    // The link counts as a second handheld in the total, although both updates write to the same
    // folder.
    QCOMPARE(lines(linked.out).last(), u"2 of 2 devices updated"_s);
    const QByteArray database = readFile(pairFolder(root) + u"golf.db"_s);
    QVERIFY(database.contains("C,1013,"));
    QCOMPARE(readFile(pairFolder(root) + u"golf.inf"_s), todaysInfo(database, "CR-1"_ba));
    // Nothing but the finished pair: two writers at once, or a swap that stopped, would leave
    // staged files or files set aside.
    QCOMPARE(QDir(pairFolder(root)).entryList(QDir::Files), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
}

// Work on one handheld that ends in an exception is that handheld's failure alone.
void TestCli::workThatThrowsStopsNoOther()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString good = pc.folderDevice(u"good"_s, "CR-1"_ba);
    pc.open = [&](const QString &root) -> std::unique_ptr<device::WindowsCE> {
        // Thrown while the device is being opened, before a serial number is known, so the line
        // shows a dash in its place.
        if (root == u"broken"_s)
            throw std::runtime_error("the test's handheld cannot be opened");
        return cli::openFolderDevice(root);
    };
    const Result result
        = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, u"broken"_s, u"--device"_s, good});
    QCOMPARE(result.code, int(cli::ExitCode::WorkFailed));
    // The lines in the order the handhelds end, whichever that is.
    QStringList shown = lines(result.out);
    // The total comes last whatever the order of the handhelds, so it is taken off before the rest
    // is sorted.
    QCOMPARE(shown.takeLast(), u"1 of 2 devices updated"_s);
    shown.sort();
    QStringList expected{
        good + u"  CR-1  updated  golf.inf 1.26.5.3"_s,
        u"broken  -  FAILED  (the work on this handheld stopped: the test's handheld cannot be opened)"_s};
    expected.sort();
    QCOMPARE(shown, expected);
}

void TestCli::errorsSayWhatToDoNext_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // Where it is told: "out" or "err"; <pc>: the PC's folder.
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("notTold");

    const QString noHandheld = u"no Corvane Ride handheld found"_s;
    QTest::newRow("a folder that is not there") << QStringList{u"verify"_s, u"--device"_s, u"<pc>/nonexistent"_s} << 3
                                                << u"err"_s << u"<pc>/nonexistent: no such folder"_s << noHandheld;
    QTest::newRow("a file named as a folder") << QStringList{u"devices"_s, u"--device"_s, u"<pc>/file"_s} << 3
                                              << u"err"_s << u"<pc>/file: not a folder"_s << noHandheld;
    QTest::newRow("a folder that is no handheld")
        << QStringList{u"devices"_s, u"--device"_s, u"<pc>/empty"_s} << 1 << u"out"_s
        << u"<pc>/empty  -  (no Corvane Ride handheld: this folder holds no DUVIRA/serial.inf)"_s << noHandheld;
    // The same missing folder alone ends in 3. Beside a handheld that can be updated the run ends
    // in 1, since part of the work was done.
    QTest::newRow("update of a folder that is not there, beside a handheld")
        << QStringList{u"update"_s,    u"--courses"_s, u"1001"_s,     u"--device"_s,
                       u"<pc>/gone"_s, u"--device"_s,  u"<pc>/card"_s}
        << 1 << u"err"_s << u"<pc>/gone: no such folder"_s << noHandheld;
    QTest::newRow("nothing found") << QStringList{u"devices"_s} << 3 << u"err"_s << noHandheld << QString();
    // The text that must not appear is the upper limit for region numbers, which would be no help
    // in finding the right one.
    QTest::newRow("a region that is no number") << QStringList{u"courses"_s, u"abc"_s} << 2 << u"err"_s
                                                << u"REGION_ID is a number, not \"abc\""_s << u"32767"_s;
    QTest::newRow("a region beyond any catalogue")
        << QStringList{u"courses"_s, u"40000"_s} << 2 << u"err"_s
        << u"the catalogue has no region 40000; 'corvane-update countries' lists the regions"_s << u"32767"_s;
    QTest::newRow("a region the catalogue does not have")
        << QStringList{u"courses"_s, u"999"_s} << 1 << u"err"_s
        << u"'corvane-update countries' lists the regions of the catalogue with their ids"_s << QString();
    // The valid 1001 before it shows that one wrong id is enough to refuse the whole list. Both
    // sides of the range are tried: 0 and -5 below 1, 40000 and 70000 above 32767.
    for (const QString &id : {u"70000"_s, u"-5"_s, u"0"_s, u"40000"_s})
        QTest::addRow("course id %s", qPrintable(id))
            << QStringList{u"update"_s, u"--courses"_s, u"1001,"_s + id} << 2 << u"err"_s
            << id + u" is no course id: course ids are 1 to 32767"_s << QString();
}

// Each failure says what went wrong in words that point to what to do; none of them
// adds that no handheld was found where one was, or was named and is not there.
void TestCli::errorsSayWhatToDoNext()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, stream);
    QFETCH(QString, told);
    QFETCH(QString, notTold);
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    // Made but not entered as discovered. A row has to name it to use it, and the row without
    // --device finds nothing.
    pc.folderDevice(u"card"_s, "CR-1"_ba);
    QVERIFY(QDir().mkpath(pc.temp.path() + u"/empty/My Documents"_s));
    writeFile(pc.temp.path() + u"/file"_s, "not a folder");
    arguments.replaceInStrings(u"<pc>"_s, pc.temp.path());
    told.replace(u"<pc>"_s, pc.temp.path());
    // Counted so that the last check can show that wrong usage is noticed before the server is
    // asked.
    const qsizetype asked = server_.answeredTypes().size();

    const Result result = pc.run(arguments);
    QVERIFY2(result.code == code, qPrintable(u"exit %1: %2%3"_s.arg(result.code).arg(result.out, result.err)));
    const QString &shown = stream == u"out"_s ? result.out : result.err;
    // Compared in the one stream the row names, while the text that must not appear is looked for
    // in both.
    QVERIFY2(shown.contains(told), qPrintable(shown));
    if (!notTold.isEmpty())
        QVERIFY2(!(result.out + result.err).contains(notTold), qPrintable(result.out + result.err));
    if (code == 2)
        QCOMPARE(server_.answeredTypes().size(), asked);
}

void TestCli::storedTransferListWithRowsNoCourseListHolds_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("told");
    QTest::newRow("an id beyond a course list")
        << "70000,Far Away"_ba << u"the course id 70000, which is no course id"_s;
    QTest::newRow("a negative id") << "-12,Below"_ba << u"the course id -12, which is no course id"_s;
    QTest::newRow("no id") << "Ashwick Links"_ba << u"the row \"Ashwick Links\", which names no course"_s;
}

// A stored transfer list is taken whole or not at all: a row that no course list
// can hold is told, and no handheld is written to.
void TestCli::storedTransferListWithRowsNoCourseListHolds()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, told);
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    const QString root = pc.folderDevice(u"card"_s, "CR-1"_ba);
    pc.discovered = {root};
    // A good row stands before the bad one, so an update that just skipped the bad row would write
    // 1001 and fail the test.
    storeTransferList(pc.store, {"1001,Ashwick Links"_ba, row});
    const qsizetype asked = server_.answeredTypes().size();

    const Result result = pc.run({u"update"_s, u"--transfer-list"_s});
    QCOMPARE(result.code, int(cli::ExitCode::WorkFailed));
    QVERIFY2(result.err.contains(told), qPrintable(result.err));
    QCOMPARE(readFile(pairFolder(root) + u"golf.db"_s), kOldDatabase);
    // The list is judged before the download: the server has not been asked for the good course
    // either.
    QCOMPARE(server_.answeredTypes().size(), asked);
}

void TestCli::controlCharactersShownEscaped_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the handheld's serial.inf holds, or the server answers (for courses).
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lineCount");

    // After the line break comes text in the form of a report line for another handheld, then a
    // sequence that sets a terminal's title. Printed as it is, it would show as a handheld that
    // does not exist.
    const QByteArray forged = "E\nusb:Fake  CR-0  updated  X\x1b]0;owned\x07\r\n"_ba;
    // The line break inside is escaped, while the CR LF at the end of the serial number is
    // dropped.
    const QString escaped = u"E\\nusb:Fake  CR-0  updated  X\\x1b]0;owned\\x07"_s;
    QTest::newRow("devices, a forged line in serial.inf")
        << QStringList{u"devices"_s} << forged << QByteArray() << escaped << 1;
    // Two lines are expected: the one for the handheld and the total.
    QTest::newRow("update, a forged line in serial.inf")
        << QStringList{u"update"_s, u"--courses"_s, u"1001"_s} << forged << QByteArray() << escaped << 2;
    QTest::newRow("a carriage return inside serial.inf")
        << QStringList{u"verify"_s} << "CR\r-9"_ba << QByteArray() << u"CR\\r-9"_s << 1;
    // \x9d is a control character above the ASCII range, so escaping the codes below 0x20 alone
    // would not be enough.
    QTest::newRow("courses, escape sequences in a course name")
        << QStringList{u"courses"_s, u"10"_s} << "CR-1"_ba
        << "1001,Red\x1b[31m Links\x9d\r\n"_ba << u"1001 Red\\x1b[31m Links\\x9d"_s << 1;
    // No line is expected on standard output, since the server's error is told on standard error.
    QTest::newRow("courses, an error from the server with a terminal title in it")
        << QStringList{u"courses"_s, u"10"_s} << "CR-1"_ba
        << "*** Error \x1b]2;owned\x07 ***\r\n"_ba << u"*** Error \\x1b]2;owned\\x07 ***"_s << 0;
}

// Text that a handheld or the server sends reaches the terminal with its control
// characters escaped: it breaks no line and is no command to the terminal. The JSON
// report holds it as it is.
void TestCli::controlCharactersShownEscaped()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    QFETCH(int, lineCount);
    LoopbackServer server;
    Pc pc;
    if (answer.isEmpty()) {
        pc.endpoint = server_.endpointUrl();
    } else {
        server.setPlan({LoopbackServer::httpReply(200, answer)});
        pc.endpoint = server.endpoint();
    }
    // With a terminal on standard error the progress line takes part too, and it can contain the
    // same foreign text.
    pc.errIsTerminal = true;
    pc.discovered = {pc.folderDevice(u"card"_s, serial)};

    const Result result = pc.run(arguments);
    const QString all = result.out + result.err;
    QVERIFY2(all.contains(shown), qPrintable(all));
    // No control character but the line ends and the terminal's own progress line.
    const QString withoutProgress = QString(all).remove(u"\r\x1b[K"_s);
    for (const QChar character : withoutProgress) {
        const char16_t unit = character.unicode();
        // Refused are the codes below 0x20 except the line end, those from 0x7F to 0x9F, and
        // U+202E, which turns the direction in which the following text is shown.
        QVERIFY2(unit == u'\n' || !(unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x202E),
                 qPrintable(u"U+%1 in "_s.arg(int(unit), 4, 16, QChar(u'0')) + all));
    }
    // An unescaped line break in the serial number would add a line here, so the count notices a
    // forged one.
    QCOMPARE(lines(result.out).size(), lineCount);

    // For the rows with escape sequences in the serial number. The report gives the bytes as they
    // are, with the line end that the text output drops.
    if (serial.contains('\x1b')) {
        const Result json = pc.run(arguments + QStringList{u"--json"_s});
        QCOMPARE(json.json().value(u"devices"_s).toArray().first().toObject().value(u"serial"_s).toString(),
                 QString::fromLatin1(serial));
    }
}

void TestCli::progressLineFigures_data()
{
    // Kept as a number in the table and turned back into the step in the test, which spares the
    // enumeration a registration with Qt.
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("line");
    using base::ProgressStep;
    // A quarter is done, so 5 of the 20 marks are set. Figures show three significant digits:
    // 2500000 becomes 2.50 MB and a rate of 1234567 becomes 1.23 MB/s.
    QTest::newRow("download under way") << int(ProgressStep::Download) << qint64(2500000) << qint64(10000000)
                                        << 1234567.0
                                        << u"download  [#####---------------]  2.50 MB of 10.0 MB  1.23 MB/s"_s;
    // A rate of -1 means that none is known yet, and the line ends after the bytes.
    QTest::newRow("write, at its start") << int(ProgressStep::WriteToHandheld) << qint64(0) << qint64(870) << -1.0
                                         << u"write to handheld  [--------------------]  0 B of 870 B"_s;
    QTest::newRow("read back, done") << int(ProgressStep::ReadBack) << qint64(123456789) << qint64(123456789)
                                     << 98765432.0
                                     << u"read back  [####################]  123 MB of 123 MB  98.8 MB/s"_s;
    // With a total of -1 there is nothing to measure against, so both the bar and the "of" part
    // are left out. Below 1000 a figure is shown in whole bytes: 999.4 becomes 999 B/s.
    QTest::newRow("download of an unknown length")
        << int(ProgressStep::Download) << qint64(87049) << qint64(-1) << 999.4 << u"download  87.0 kB  999 B/s"_s;
    // The bar stops at its 20 marks when more is done than was announced, while the figures are
    // shown as they are.
    QTest::newRow("more than the total") << int(ProgressStep::Backup) << qint64(2000) << qint64(1000) << -1.0
                                         << u"backup  [####################]  2.00 kB of 1.00 kB"_s;
}

void TestCli::progressLineFigures()
{
    QFETCH(int, step);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(QString, line);
    QCOMPARE(cli::stepLine({base::ProgressStep(step), done, total, rate}), line);
}

// On a terminal, one handheld's steps are shown with their bar and bytes; several
// handhelds at once share one summary line.
void TestCli::progressOfSeveralHandheldsOnOneLine()
{
    Pc pc;
    pc.endpoint = server_.endpointUrl();
    pc.errIsTerminal = true;
    const QString first = pc.folderDevice(u"first"_s, "CR-1"_ba);
    const QString second = pc.folderDevice(u"second"_s, "CR-2"_ba);

    // A single handheld first, to show the detailed form that must be missing from the run with
    // two.
    const Result one = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, first});
    QCOMPARE(one.code, 0);
    QVERIFY2(one.err.contains(first + u": write to handheld  ["_s), qPrintable(one.err));
    QVERIFY2(one.err.contains(u"download  "_s) && one.err.contains(u" B of "_s), qPrintable(one.err));
    QVERIFY(!one.err.contains(u"handhelds done"_s));

    const Result both = pc.run({u"update"_s, u"--courses"_s, u"1001"_s, u"--device"_s, first, u"--device"_s, second});
    QCOMPARE(both.code, 0);
    // The summary counts handhelds and not bytes, so its bar is full at 2 of 2.
    QVERIFY2(both.err.contains(u"[####################]  2 of 2 handhelds done"_s), qPrintable(both.err));
    QVERIFY(!both.err.contains(u": write to handheld  ["_s));
    // Standard output holds the report alone.
    QCOMPARE(lines(both.out).size(), 3);
    QVERIFY(!both.out.contains(u'\x1b'));
}

// Supplies main with a QCoreApplication, so the tests run without a display. The .moc file has to
// be included because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
