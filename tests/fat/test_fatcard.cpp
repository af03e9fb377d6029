#include "FatCard.h"
#include "PullingDevice.h"

#include "support/CourseServerProcess.h"

#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/InfoFile.h"
#include "frmMain.h"
#include "server/ResponseCleaning.h"
#include "settings/RegFileStore.h"
#include "support/RecordingSeams.h"
#include "WindowSink.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using fatcard::FatCard;
using fatcard::FatType;

namespace {

const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
// The line end is part of the serial here: it is written to serial.inf and hashed with the
// database, so dropping it would change each digest.
const QByteArray kSerial = QByteArrayLiteral("CRZ-004217\r\n");
const QByteArray kTransferRow = QByteArrayLiteral("1293,Kilrie Links");
// The same course as in kTransferRow. The expected database is fetched with this id, so the two
// have to change together.
const QByteArray kCourseIds = QByteArrayLiteral("1293");
const QDate kOldDate(2008, 12, 5);
// Large enough that the copy of the course database takes hundreds of blocks.
const QString kLargeDatabaseBytes = u"3000000"_s;

const QString kCoursesDownloaded = u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s;
const QString kDisconnected = u"Corvane+ has been disconnected, \r\nPlease restart the program and reconnect device."_s;
const QString kCopyMessage = u"Error while trying to copy file to Corvane Ride. \r\n"_s;

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray infoFile(const QDate &date, const QByteArray &database)
{
    return "version     1."_ba + QByteArray::number(date.year() % 100).rightJustified(2, '0') + '.'
        + QByteArray::number(date.month()) + '.' + QByteArray::number(date.day()) + "\r\nmd5sum      "_ba
        + md5Hex(database + kSerial) + "\r\n"_ba;
}

// Each row carries the length reached so far, so no two rows are alike: the first line has 19
// bytes, so the rows begin "H,19," and then "H,33,". The result has at least the size asked for
// and goes past it by less than one row.
QByteArray oldDatabase(qsizetype size)
{
    QByteArray bytes = "C,1291,Old Course\r\n"_ba;
    while (bytes.size() < size)
        bytes += "H," + QByteArray::number(bytes.size()) + ",4,1,350\r\n";
    return bytes;
}

// An absent or unreadable file gives nullopt, which stays distinct from an empty file; pairOn()
// needs that difference for its report.
std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QFile buffers what it is given, so a write that the card refuses may come to light only in
    // flush().
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The device's files on a mounted card: the application folder with the serial
// file, and the old pair when there is one.
bool putDevice(const FatCard &card, const std::optional<QByteArray> &oldDb)
{
    QDir root(card.mountPoint());
    if (!root.mkpath(u"DUVIRA/DB"_s) || !root.mkpath(u"My Documents"_s)
        || !writeFile(root.filePath(u"DUVIRA/serial.inf"_s), kSerial)
        || !writeFile(root.filePath(u"My Documents/notes.txt"_s), "tee times\r\n"))
        return false;
    if (!oldDb)
        return true;
    // golf.inf is made from the very bytes of golf.db, so pairOn() answers "old" for an untouched
    // card.
    return writeFile(root.filePath(u"DUVIRA/DB/golf.db"_s), *oldDb)
        && writeFile(root.filePath(u"DUVIRA/DB/golf.inf"_s), infoFile(kOldDate, *oldDb));
}

QString dbFolder(const FatCard &card)
{
    return card.mountPoint() + u"/DUVIRA/DB"_s;
}

// Every entry of DUVIRA\DB, hidden ones included.
QStringList dbEntries(const FatCard &card)
{
    return QDir(dbFolder(card))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// In the order that dbEntries() sorts by, since the two lists are compared element by element.
const QStringList kPairOnly{u"golf.db"_s, u"golf.inf"_s};

// "old" or "new" when golf.db and golf.inf form that pair (golf.inf holding the
// digest of golf.db followed by the serial); otherwise what the folder holds.
QString pairOn(const FatCard &card, const QByteArray &oldDb, const QByteArray &newDb)
{
    const std::optional<QByteArray> db = readFile(dbFolder(card) + u"/golf.db"_s);
    const std::optional<QByteArray> inf = readFile(dbFolder(card) + u"/golf.inf"_s);
    // The digest is worked out afresh from the golf.db on the card, so a new golf.db beside an old
    // golf.inf is not a pair. The line ends on both sides make the md5sum line match as a whole.
    // The version line is not looked at.
    if (db && inf && inf->contains("\r\nmd5sum      "_ba + md5Hex(*db + kSerial) + "\r\n"_ba)) {
        // A matching digest alone is not enough: the database must also be one of the two expected
        // ones, byte for byte.
        if (*db == oldDb)
            return u"old"_s;
        if (*db == newDb)
            return u"new"_s;
    }
    return u"no whole pair: golf.db %1, golf.inf %2, folder %3"_s.arg(
        db ? QString::number(db->size()) + u" bytes"_s : u"absent"_s,
        inf ? QString::fromLatin1(inf->left(80)) : u"absent"_s, dbEntries(card).join(u", "_s));
}

// A PC between two starts of the program: its store and temporary folder.
struct Desk {
    Desk()
        : store(temp.path() + u"/config/registry.reg"_s)
    {
        // A language was chosen before: no dialog at start.
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language"_ba, 0);
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine,
                              basRegistry::productSubkey(basRegistry::kCoursesSubkey), "Course1"_ba, kTransferRow);
    }
    QString tempFolder() const { return temp.path() + u"/Temp/"_s; }

    // Declared before store because the path of store is built from it; being destroyed last, the
    // folder also outlives the store.
    QTemporaryDir temp;
    basRegistry::RegFileStore store;
};

// One start of the program on a device. The pause that shows the serial number
// after Connect passes at its first turn: what the card sees is the same.
struct Run {
    Run(Desk &desk, const QByteArray &url, device::WindowsCE &device)
        : window(std::make_unique<frmMain>(services(desk, url, device)))
    {
    }

    frmMainServices services(Desk &desk, const QByteArray &url, device::WindowsCE &device)
    {
        frmMainServices services{session, desk.store, device, &messages, {url, kSecret}, desk.tempFolder(), QString()};
        // A clock that moves on by 1000 at each reading (1000, 2000, 3000 and so on), whatever
        // time has really passed. The count belongs to the closure, so each Run starts its own.
        services.deviceClock = [ms = qint64(0)]() mutable { return ms += 1000; };
        return services;
    }

    QString tag() const { return window->cmdUpdateDevice->property("tag").toString(); }
    QString status() const { return window->lblStatus->text(); }
    QStringList shown() const
    {
        QStringList texts;
        for (const base::ShownMessage &message : messages.shown)
            texts.append(message.text);
        return texts;
    }
    // Presses the main button and waits until its step has ended.
    bool press()
    {
        QTest::mouseClick(window->cmdUpdateDevice, Qt::LeftButton);
        return QTest::qWaitFor([this] { return !window->isStepRunning(); }, 120000);
    }
    bool loadAndConnect()
    {
        if (!window->Load())
            return false;
        window->show();
        // The first press is Connect. Only the tag "Update" shows that it succeeded and that the
        // next press will start an Update.
        return QTest::qWaitForWindowExposed(window.get()) && press() && tag() == u"Update"_s;
    }

    // session and messages come before window because the window is built from services that refer
    // to them. Members are destroyed in reverse order, so the window goes first. The desk and the
    // device passed in have to outlive the Run as well.
    base::Session session;
    base::RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;
};

bool isDeviceMessage(const QString &text)
{
    return text.startsWith(kCopyMessage)
        || text.startsWith(u"Error while trying to create folder on Corvane Ride. \r\n"_s)
        || text == u"A file already exists with the specified name."_s || text == u"A parameter was invalid."_s
        || text == u"Disk if Full."_s || text == u"An unknown error occurred."_s;
}

} // namespace

// QSKIP ends the test function it is written in, so it cannot sit in a helper.
#define SKIP_WITHOUT_CARDS()                                                                                           \
    do {                                                                                                               \
        if (!whyNoCards_.isEmpty())                                                                                    \
            QSKIP(qPrintable(u"no FAT card on this machine: "_s + whyNoCards_));                                       \
    } while (false)

class FatCardTest : public QObject {
    Q_OBJECT

private:
    // Empty when cards can be mounted. Otherwise initTestCase() returns before it starts the
    // servers, so each test has to begin with SKIP_WITHOUT_CARDS().
    QString whyNoCards_;
    // Declared before the servers that serve from it, so that it is removed only after they are
    // destroyed.
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;
    CourseServerProcess largeServer_;
    QByteArray newDb_;
    QByteArray largeDb_;

    // What one pull point showed; empty problems when the card came through.
    struct PullResult {
        // A list rather than a first failure, so that one run over all the pull points reports
        // everything that went wrong at each of them.
        QStringList problems;
        // Taken after the repair and the new mount, but before the next Update has touched the
        // card.
        bool wholePairAtOnce = false;
        bool wholePairAfterRecovery = false;
        // When this is false the armed point was never reached, and the fields that describe the
        // repair and the recovery keep their defaults.
        bool pulled = false;
        // fsck.fat -a found something to mend.
        bool repaired = false;
    };

    // A card image in folder holding the device and the old pair, unmounted.
    static bool makeCard(FatCard &card, FatType type, int kibibytes, const std::optional<QByteArray> &oldDb,
                         QString *error)
    {
        if (!card.format(type, kibibytes, error) || !card.mount(error))
            return false;
        if (!putDevice(card, oldDb)) {
            *error = u"cannot put the device files on the card"_s;
            return false;
        }
        return card.unmount(error);
    }

    // Unmounted, then fsck.fat -n finds nothing to mend.
    static QString uncleanAfterUnmount(FatCard &card)
    {
        QString error;
        // The check works on the image, so the unmount has to come first. An empty result means
        // clean; a failed unmount is returned as text too, so callers need to test only one value.
        if (!card.unmount(&error))
            return error;
        const fatcard::Check check = card.fsck(false);
        return check.clean() ? QString() : u"fsck.fat -n: "_s + check.output;
    }

    // An Update on a copy of templateCard, pulled at the point that arm sets; then the
    // card repaired, re-mounted, recovered and updated again.
    // afterCommit: the pull comes once the new golf.inf is in place, when the Update
    // has gone through and only its tidying up is cut short.
    PullResult pullOnce(const FatCard &templateCard, const QByteArray &url, const QByteArray &oldDb,
                        const QByteArray &newDb, const std::function<void(PullingDevice &)> &arm,
                        bool afterCommit = false)
    {
        PullResult result;
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        if (!card.copyImageFrom(templateCard, &error) || !card.mount(&error)) {
            result.problems << error;
            return result;
        }
        {
            device::FolderDevice folderDevice(card.mountPoint(), [](int) {});
            PullingDevice device(folderDevice, [&card] { card.pull(); });
            Desk desk;
            Run run(desk, url, device);
            if (!run.loadAndConnect()) {
                result.problems << u"Connect failed before the pull"_s;
                return result;
            }
            device.startCounting();
            arm(device);
            if (!run.press())
                result.problems << u"the Update did not end"_s;
            result.pulled = device.pulled();
            if (!result.pulled)
                return result;
            if (run.status() != (afterCommit ? kCoursesDownloaded : kDisconnected))
                result.problems << u"outcome: "_s + run.status();
            for (const QString &text : run.shown()) {
                if (afterCommit || !isDeviceMessage(text))
                    result.problems << u"message: "_s + text;
            }
            if (!run.window->isVisible())
                result.problems << u"the window went away"_s;
        }

        card.clearDeadMount();
        const fatcard::Check repaired = card.fsck(true);
        result.repaired = repaired.exitCode == 1;
        if (repaired.exitCode != 0 && repaired.exitCode != 1)
            result.problems << u"fsck.fat -a: "_s + repaired.output;
        const fatcard::Check check = card.fsck(false);
        if (!check.clean())
            result.problems << u"fsck.fat -n after -a: "_s + check.output;
        if (!card.mount(&error)) {
            result.problems << error;
            return result;
        }

        const QString atOnce = pairOn(card, oldDb, newDb);
        result.wholePairAtOnce = atOnce == u"old"_s || atOnce == u"new"_s;
        {
            // The next Update through the window mends first what the interrupted one
            // left; the pair is looked at when it writes its first byte, which comes
            // after that mending and before anything new reaches the card.
            device::FolderDevice folderDevice(card.mountPoint(), [](int) {});
            QString recovered = u"the next Update wrote nothing"_s;
            PullingDevice device(folderDevice, [&] { recovered = pairOn(card, oldDb, newDb); });
            Desk desk;
            Run next(desk, url, device);
            if (!next.loadAndConnect()) {
                result.problems << u"Connect on the re-mounted card failed"_s;
                return result;
            }
            device.startCounting();
            device.pullAtWrittenByte(0);
            next.press();
            result.wholePairAfterRecovery = recovered == u"old"_s || recovered == u"new"_s;
            if (!result.wholePairAfterRecovery)
                result.problems << u"after fsck.fat -a, mount and the next Update's recovery: "_s + recovered;
            else if (result.wholePairAtOnce && recovered != atOnce)
                result.problems << u"the next Update's recovery replaced the whole "_s + atOnce + u" pair"_s;
            // Connect tells of an update left unfinished, and which pair the Update
            // keeps: the one its recovery then put in place.
            const QByteArray oldVersion = device::infoVersionOfDate(kOldDate);
            const QByteArray newVersion = device::infoVersionOfDate(QDate::currentDate());
            const QStringList told = result.wholePairAtOnce
                ? QStringList()
                : QStringList{
                    app::interruptedUpdateMessage({recovered == u"new"_s ? device::InterruptedUpdate::Kept::NewPair
                                                                         : device::InterruptedUpdate::Kept::OldPair,
                                                   recovered == u"new"_s ? newVersion : oldVersion})
                        .text};
            if (next.status() != kCoursesDownloaded || next.shown() != told)
                result.problems << u"next Update: "_s + next.status() + u" / "_s + next.shown().join(u" / "_s);
        }
        if (pairOn(card, oldDb, newDb) != u"new"_s)
            result.problems << u"after the next Update: "_s + pairOn(card, oldDb, newDb);
        if (dbEntries(card) != kPairOnly)
            result.problems << u"left in DUVIRA\\DB: "_s + dbEntries(card).join(u", "_s);
        const QString unclean = uncleanAfterUnmount(card);
        if (!unclean.isEmpty())
            result.problems << unclean;
        return result;
    }

    // Runs the Update once without a pull: the number of device operations it takes.
    qint64 countOperations(const FatCard &templateCard, const QByteArray &url, QStringList *names)
    {
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        if (!card.copyImageFrom(templateCard, &error) || !card.mount(&error))
            return -1;
        device::FolderDevice folderDevice(card.mountPoint(), [](int) {});
        PullingDevice device(folderDevice, [&card] { card.pull(); });
        Desk desk;
        Run run(desk, url, device);
        if (!run.loadAndConnect())
            return -1;
        device.startCounting();
        run.press();
        if (run.status() != kCoursesDownloaded)
            return -1;
        *names = device.operationNames();
        return device.operations();
    }

private slots:
    void initTestCase()
    {
        whyNoCards_ = fatcard::whyUnavailable();
        if (!whyNoCards_.isEmpty())
            return;
        QVERIFY(serverFolder_.isValid());
        QDir(serverFolder_.path()).mkpath(u"normal"_s);
        QDir(serverFolder_.path()).mkpath(u"large"_s);
        QVERIFY(server_.start(serverFolder_.path() + u"/normal"_s));
        QVERIFY(largeServer_.start(serverFolder_.path() + u"/large"_s, {u"--synthetic-bytes"_s, kLargeDatabaseBytes}));
        newDb_ = server::cleanResponse(fetchDirectly(
            server_.endpointUrl(), {server::RequestType::CourseDatabase, 0, kCourseIds}, kSerial, kSecret));
        largeDb_ = server::cleanResponse(fetchDirectly(
            largeServer_.endpointUrl(), {server::RequestType::CourseDatabase, 0, kCourseIds}, kSerial, kSecret));
        QVERIFY(newDb_.size() > 100);
        QVERIFY(largeDb_.size() > 2000000);
    }

    void wholeUpdate_data()
    {
        // The sizes are in KiB, so 4096 stands for 4 MiB. The rows cover both FAT types, with and
        // without an old pair.
        QTest::addColumn<FatType>("type");
        QTest::addColumn<int>("kibibytes");
        QTest::addColumn<bool>("oldPair");
        QTest::addColumn<bool>("large");
        QTest::newRow("FAT16 4 MiB, first update") << FatType::Fat16 << 4096 << false << false;
        QTest::newRow("FAT16 16 MiB, old pair") << FatType::Fat16 << 16384 << true << false;
        QTest::newRow("FAT16 16 MiB, old pair, several-MB database") << FatType::Fat16 << 16384 << true << true;
        QTest::newRow("FAT32 40 MiB, old pair, several-MB database") << FatType::Fat32 << 40960 << true << true;
        QTest::newRow("FAT32 64 MiB, first update") << FatType::Fat32 << 65536 << false << false;
    }

    // Connect and Update through the window on a FAT card: the new pair, nothing else
    // in DUVIRA\DB, and a file system that fsck.fat finds clean.
    void wholeUpdate()
    {
        SKIP_WITHOUT_CARDS();
        QFETCH(FatType, type);
        QFETCH(int, kibibytes);
        QFETCH(bool, oldPair);
        QFETCH(bool, large);
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        // Built even for a first update, because pairOn() needs an old database to compare with;
        // only makeCard() is told that there is none.
        const QByteArray oldDb = oldDatabase(5000);
        QVERIFY2(makeCard(card, type, kibibytes, oldPair ? std::optional(oldDb) : std::nullopt, &error),
                 qPrintable(error));
        QVERIFY2(card.mount(&error), qPrintable(error));
        {
            device::FolderDevice device(card.mountPoint(), [](int) {});
            Desk desk;
            Run run(desk, large ? largeServer_.endpointUrl() : server_.endpointUrl(), device);
            QVERIFY(run.loadAndConnect());
            QVERIFY(run.press());
            QCOMPARE(run.shown(), QStringList());
            QCOMPARE(run.status(), kCoursesDownloaded);
            QCOMPARE(run.tag(), u"Close"_s);
        }
        // This also proves the digest: pairOn() says "new" only if golf.inf matches the golf.db
        // that was written.
        QCOMPARE(pairOn(card, oldDb, large ? largeDb_ : newDb_), u"new"_s);
        QCOMPARE(dbEntries(card), kPairOnly);
        // The Update has to leave the serial file as it was, since the digest in golf.inf depends
        // on its bytes.
        QCOMPARE(readFile(card.mountPoint() + u"/DUVIRA/serial.inf"_s), std::optional(kSerial));
        QCOMPARE(uncleanAfterUnmount(card), QString());
    }

    void fullCard_data()
    {
        QTest::addColumn<int>("kibibytes");
        QTest::addColumn<int>("oldSize");
        // The card has 4,194,304 bytes. An old database of 1,500,000 beside a new one of the
        // 3,000,000 asked of the server makes 4,500,000, which is too much, though either would
        // fit alone. In the second row the whole card has 2,621,440 bytes, fewer than the new
        // database needs.
        QTest::newRow("FAT16 4 MiB, the new database does not fit beside the old one") << 4096 << 1500000;
        QTest::newRow("FAT16 2.5 MiB, the new database is larger than the card") << 2560 << 5000;
    }

    // A card too small for the new database beside the old one: the copy message,
    // table H, the old pair whole and nothing left behind.
    void fullCard()
    {
        SKIP_WITHOUT_CARDS();
        QFETCH(int, kibibytes);
        QFETCH(int, oldSize);
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        const QByteArray oldDb = oldDatabase(oldSize);
        QVERIFY2(makeCard(card, FatType::Fat16, kibibytes, oldDb, &error), qPrintable(error));
        QVERIFY2(card.mount(&error), qPrintable(error));
        {
            device::FolderDevice device(card.mountPoint(), [](int) {});
            Desk desk;
            Run run(desk, largeServer_.endpointUrl(), device);
            QVERIFY(run.loadAndConnect());
            QVERIFY(run.press());
            // fusefat answers a full card with EPERM where the kernel's vfat says ENOSPC,
            // so the number and description in the message are those of the mount.
            QCOMPARE(run.shown().size(), 1);
            QVERIFY2(run.shown().first().startsWith(kCopyMessage), qPrintable(run.shown().first()));
            QCOMPARE(run.status(), kDisconnected);
            QVERIFY(run.window->isVisible());
        }
        QCOMPARE(pairOn(card, oldDb, largeDb_), u"old"_s);
        // The part of the new database that did fit must have been removed again.
        QCOMPARE(dbEntries(card), kPairOnly);
        QCOMPARE(uncleanAfterUnmount(card), QString());
    }

    // The card pulled before each device operation of an Update in turn.
    void pulledCardAtEveryOperation()
    {
        SKIP_WITHOUT_CARDS();
        QTemporaryDir folder;
        FatCard templateCard(folder.path());
        QString error;
        const QByteArray oldDb = oldDatabase(5000);
        QVERIFY2(makeCard(templateCard, FatType::Fat16, 4096, oldDb, &error), qPrintable(error));
        QStringList names;
        const qint64 operations = countOperations(templateCard, server_.endpointUrl(), &names);
        QVERIFY(operations > 0);

        // golf.inf stands aside from its move to golf.inf.old until golf.inf.new takes
        // its name: a pull before any operation after the first and up to the second
        // leaves no pair under the two names, only the staged and the old one.
        const qsizetype infoAside
            = names.indexOf(QRegularExpression(u".*\\\\golf\\.inf -> .*\\\\golf\\.inf\\.old"_s)) + 1;
        const qsizetype infoCommitted
            = names.indexOf(QRegularExpression(u".*\\\\golf\\.inf\\.new -> .*\\\\golf\\.inf"_s)) + 1;
        QVERIFY2(infoAside > 0 && infoCommitted > infoAside, qPrintable(names.join(u" | "_s)));

        QStringList problems;
        QList<qint64> notWholeAtOnce;
        int wholeAfterRecovery = 0;
        int repaired = 0;
        for (qint64 n = 1; n <= operations; ++n) {
            const PullResult result = pullOnce(
                templateCard, server_.endpointUrl(), oldDb, newDb_,
                [n](PullingDevice &device) { device.pullBeforeOperation(n); }, n > infoCommitted);
            const QString where = u"pulled before operation %1 (%2): "_s.arg(n).arg(names.value(n - 1));
            if (!result.pulled)
                problems << where + u"the Update did not reach it"_s;
            for (const QString &problem : result.problems)
                problems << where + problem;
            if (!result.wholePairAtOnce)
                notWholeAtOnce << n;
            wholeAfterRecovery += result.wholePairAfterRecovery;
            repaired += result.repaired;
        }
        qInfo("FAT16 card pulled before each device operation of an Update: %lld points tried, %lld left a whole "
              "pair at once, %d a whole pair after the next Update's recovery, %d needed fsck.fat -a to mend",
              operations, operations - notWholeAtOnce.size(), wholeAfterRecovery, repaired);
        qInfo("the operations: %s", qPrintable(names.join(u" | "_s)));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
        QList<qint64> expected;
        for (qint64 n = infoAside + 1; n <= infoCommitted; ++n)
            expected << n;
        QCOMPARE(notWholeAtOnce, expected);
        QCOMPARE(wholeAfterRecovery, int(operations));
    }

    // The card pulled inside the copy of a several-megabyte course database.
    void pulledCardInsideTheCopy()
    {
        SKIP_WITHOUT_CARDS();
        QTemporaryDir folder;
        FatCard templateCard(folder.path());
        QString error;
        const QByteArray oldDb = oldDatabase(5000);
        QVERIFY2(makeCard(templateCard, FatType::Fat32, 40960, oldDb, &error), qPrintable(error));

        const qint64 size = largeDb_.size();
        // The first byte, a point that falls within a block and not on a multiple of 2048
        // (204805), the middle and the last byte. For size - 1 the pull comes before the write
        // that brings the total up to the full size.
        const QList<qint64> offsets{0, 2048 * 100 + 5, size / 2, size - 1};
        QStringList problems;
        int wholeAtOnce = 0;
        int wholeAfterRecovery = 0;
        int repaired = 0;
        // Inside the copy only golf.db.new is being written: the old pair stands.
        for (qint64 offset : offsets) {
            const PullResult result = pullOnce(templateCard, largeServer_.endpointUrl(), oldDb, largeDb_,
                                               [offset](PullingDevice &device) { device.pullAtWrittenByte(offset); });
            const QString where = u"pulled at byte %1 of %2: "_s.arg(offset).arg(size);
            if (!result.pulled)
                problems << where + u"the copy did not reach it"_s;
            for (const QString &problem : result.problems)
                problems << where + problem;
            wholeAtOnce += result.wholePairAtOnce;
            wholeAfterRecovery += result.wholePairAfterRecovery;
            repaired += result.repaired;
        }
        qInfo("FAT32 card pulled inside the copy of a %lld-byte database: %lld points tried, %d left a whole pair at "
              "once, %d a whole pair after the next Update's recovery, %d needed fsck.fat -a to mend",
              size, qint64(offsets.size()), wholeAtOnce, wholeAfterRecovery, repaired);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
        // Unlike the test of every operation, no point is exempt here: the pair has to be whole
        // even before the next Update recovers.
        QCOMPARE(wholeAtOnce, int(offsets.size()));
        QCOMPARE(wholeAfterRecovery, int(offsets.size()));
    }

    // One writer on the card across every way to it: a second device on the card's
    // mount point, and one that reaches it from the folder above, are told who holds
    // it (this process) until the first lets go.
    void oneWriterOnTheCard()
    {
        SKIP_WITHOUT_CARDS();
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        QVERIFY2(makeCard(card, FatType::Fat16, 4096, std::nullopt, &error), qPrintable(error));
        QVERIFY2(card.mount(&error), qPrintable(error));
        const QFileInfo mount(card.mountPoint());
        device::FolderDevice first(card.mountPoint(), [](int) {});
        device::FolderDevice second(card.mountPoint(), [](int) {});
        device::FolderDevice above(mount.absolutePath(), [](int) {});
        const QString appFolder = u"\\DUVIRA\\"_s;
        const QString appFolderAbove = u"\\"_s + mount.fileName() + appFolder;

        device::WriterClaim held = first.claimWriter(appFolder);
        QVERIFY(held.granted());
        for (const device::WriterClaim &refused : {second.claimWriter(appFolder), above.claimWriter(appFolderAbove)}) {
            QCOMPARE(refused.outcome, device::WriterClaim::Outcome::Held);
            QCOMPARE(refused.holder.pid, qint64(::getpid()));
        }
        held.lease.reset();
        QVERIFY(above.claimWriter(appFolderAbove).granted());
        QVERIFY(second.claimWriter(appFolder).granted());
    }

    void namesOnTheCard_data()
    {
        QTest::addColumn<QStringList>("serialFiles");
        QTest::addColumn<bool>("shortNamesOnly");
        QTest::addColumn<QStringList>("listedAtTop");
        QTest::addColumn<QStringList>("listedInFirstFolder");
        // An empty appFolder means that the walk is expected not to find the serial file.
        QTest::addColumn<QString>("appFolder");
        QTest::newRow("DUVIRA") << QStringList{u"DUVIRA/serial.inf"_s} << false << QStringList{u"DUVIRA"_s}
                                << QStringList{u"serial.inf"_s} << u"\\DUVIRA\\"_s;
        QTest::newRow("duvira in lower case") << QStringList{u"duvira/serial.inf"_s} << false
                                              << QStringList{u"duvira"_s} << QStringList{u"serial.inf"_s} << QString();
        QTest::newRow("Duvira") << QStringList{u"Duvira/serial.inf"_s} << false << QStringList{u"Duvira"_s}
                                << QStringList{u"serial.inf"_s} << QString();
        QTest::newRow("SERIAL.INF in upper case")
            << QStringList{u"DUVIRA/SERIAL.INF"_s} << false << QStringList{u"DUVIRA"_s} << QStringList{u"SERIAL.INF"_s}
            << QString();
        // The top folder is sorted by name, so "Storage Card" comes before "duvira", while
        // listedInFirstFolder refers to the folder of the first serial file, here duvira.
        QTest::newRow("duvira passed over for a DUVIRA further on")
            << QStringList{u"duvira/serial.inf"_s, u"Storage Card/DUVIRA/serial.inf"_s} << false
            << QStringList{u"Storage Card"_s, u"duvira"_s} << QStringList{u"serial.inf"_s}
            << u"\\Storage Card\\DUVIRA\\"_s;
        // A short entry flagged lower case, as other systems write "serial.inf":
        // fusefat lists the stored upper-case short name.
        QTest::newRow("8.3 entries without long names")
            << QStringList{u"DUVIRA/serial.inf"_s} << true << QStringList{u"DUVIRA"_s} << QStringList{u"SERIAL.INF"_s}
            << QString();
    }

    // The walk for DUVIRA\serial.inf compares the names as the card lists them.
    void namesOnTheCard()
    {
        SKIP_WITHOUT_CARDS();
        QFETCH(QStringList, serialFiles);
        QFETCH(bool, shortNamesOnly);
        QFETCH(QStringList, listedAtTop);
        QFETCH(QStringList, listedInFirstFolder);
        QFETCH(QString, appFolder);
        QTemporaryDir folder;
        FatCard card(folder.path());
        QString error;
        QVERIFY2(card.format(FatType::Fat16, 4096, &error), qPrintable(error));
        QVERIFY2(card.mount(&error), qPrintable(error));
        QDir root(card.mountPoint());
        for (const QString &file : serialFiles) {
            QVERIFY(root.mkpath(QFileInfo(file).path()));
            QVERIFY(writeFile(root.filePath(file), kSerial));
        }
        if (shortNamesOnly) {
            QVERIFY2(card.unmount(&error), qPrintable(error));
            QVERIFY2(card.keepShortNamesOnly(serialFiles.first().split(u'/'), &error), qPrintable(error));
            QVERIFY(card.fsck(false).clean());
            QVERIFY2(card.mount(&error), qPrintable(error));
        }
        QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), listedAtTop);
        const QString firstFolder = QFileInfo(serialFiles.first()).path();
        QCOMPARE(QDir(root.filePath(firstFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 listedInFirstFolder);

        device::FolderDevice device(card.mountPoint(), [](int) {});
        base::NoProgress progress;
        device::DeviceFiles files(device, base::Turn([] {}), progress);
        device::DeviceConnection connection(files);
        QCOMPARE(connection.FindSerialFile(u"\\"_s), !appFolder.isEmpty());
        QCOMPARE(connection.handheld().strDeviceAppFolder, appFolder);
        QCOMPARE(connection.handheld().strDeviceDbFolder, appFolder.isEmpty() ? QString() : appFolder + u"DB\\"_s);
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts: the cards mounted here are seen by this process
    // alone and go away with it.
    fatcard::enterPrivateMountNamespace();
    // The tests click through real widgets, so a full QApplication is needed.
    QApplication app(argc, argv);
    QTEST_DISABLE_KEYPAD_NAVIGATION
    FatCardTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_fatcard.moc"
