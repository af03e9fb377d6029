/*
 * Tests how a handheld's golf.db and golf.inf are kept in folders on the PC, one folder to a
 * serial number, with the records of updates beside the copies. The tests of copies put a pair
 * into a folder or a MemoryDevice that stands for the handheld, call keep() and then read the PC's
 * folders directly. The digests in the test data are computed here, as MD5 over the database
 * followed by the serial number, so a pair is whole only if the tested code computes the same.
 * Other tables check folder names, record files and pair states without a device.
 */
#include "base/Ansi.h"
#include "base/Failure.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"
#include "device/PairBackups.h"
#include "device/UpdateRecord.h"
#include "support/MemoryDevice.h"
#include "support/RecordingSeams.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

// The line break belongs to the serial number: it counts in the digest, and in the folder name it
// becomes %0D%0A.
const QByteArray kSerial = "CR-0042\r\n"_ba;
const QString kDbFolder = u"\\DUVIRA\\DB\\"_s;

// The result is 32 lowercase hex digits. As the serial number is hashed after the database, the
// same golf.db has another digest on another handheld.
QByteArray digestOf(const QByteArray &database, const QByteArray &serial = kSerial)
{
    return QCryptographicHash::hash(database + serial, QCryptographicHash::Md5).toHex();
}

QByteArray infoOf(const QByteArray &database, const QByteArray &serial = kSerial)
{
    return InfoFile::of(QDate(2008, 12, 5), digestOf(database, serial)).content();
}

// A file that cannot be opened reads as empty, so a match with bytes that are not empty also
// proves that the file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only: a failed write marks the test as failed, yet
// the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Bytes over several of the blocks a device file is read in, with a last block
// that is not full.
QByteArray largeDatabase(int seed)
{
    // 196625 bytes, which is three blocks of 65536 and one of 17. The values repeat after 251
    // bytes, which does not divide the block size, so no block equals the one before it. The seed
    // shifts each byte, so seeds 0 to 3 give four different databases.
    QByteArray bytes(3 * 64 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + seed) % 251);
    return bytes;
}

// What a front end is told of the progress: each step with the last count.
struct StepsTold : base::Progress {
    void start(base::ProgressStep step, qint64) override { steps.append({step, 0}); }
    // Writes into the entry that start() appended, so a start must come first: last() needs a list
    // that is not empty. A count replaces the one before it.
    void advance(qint64 done) override { steps.last().second = done; }
    void finish() override { ++finished; }
    QList<std::pair<base::ProgressStep, qint64>> steps;
    int finished = 0;
};

// A handheld as a folder, with the pair it holds, and the backups of a PC.
struct Rig {
    // The order of the members matters: device and backups take their paths from temp, and files
    // is built from device and progress. They are destroyed in reverse, so the temporary folder
    // goes last.
    QTemporaryDir temp;
    FolderDevice device{temp.path() + u"/device"_s};
    StepsTold progress;
    DeviceFiles files{device, base::Turn(), progress};
    PairBackups backups{temp.path() + u"/backups"_s};

    Rig() { QDir().mkpath(temp.path() + u"/device/DUVIRA/DB"_s); }

    // Both files are removed first, so one passed as nullopt is really missing and not left over
    // from an earlier call. An empty array is a different case: a file of no bytes.
    void holds(const std::optional<QByteArray> &database, const std::optional<QByteArray> &info)
    {
        const QString folder = temp.path() + u"/device/DUVIRA/DB/"_s;
        QFile::remove(folder + u"golf.db"_s);
        QFile::remove(folder + u"golf.inf"_s);
        if (database)
            writeFile(folder + u"golf.db"_s, *database);
        if (info)
            writeFile(folder + u"golf.inf"_s, *info);
    }
    void holdsWhole(const QByteArray &database, const QByteArray &serial = kSerial)
    {
        holds(database, infoOf(database, serial));
    }
    // Gives the path of the copy that holds the pair, be it new or already there, and an empty
    // string if there is no whole pair to keep.
    QString keep(const QByteArray &serial = kSerial, const QString &spare = {})
    {
        return backups.keep(files, kDbFolder, serial, spare);
    }
    // What lies in the device's backups folder besides the copies, the records and
    // the serial number: nothing half-written may stay.
    QStringList leftovers(const QByteArray &serial = kSerial) const
    {
        QStringList names
            = QDir(backups.deviceFolder(serial)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // copyWithId() gives a path for the name of a copy and an empty string for other names, so
        // a folder under a temporary name stays in the list.
        names.removeIf([&](const QString &name) {
            return name == u"serial.inf"_s || name.startsWith(u"courses-"_s)
                || !backups.copyWithId(serial, name).isEmpty();
        });
        return names;
    }
};

// The digest is made with kSerial, whatever serial number the record is filed under later.
UpdateRecord recordFor(const QByteArray &database, const QDateTime &written, QList<RecordedCourse> courses = {})
{
    return {written, "1.26.5.3"_ba, digestOf(database), std::move(courses)};
}

} // namespace

// Qt Test runs a slot ending in _data first and then the slot of the same name once for each row.
// Tests that write files use a temporary folder of their own, so their order does not matter.
class TestPairBackups : public QObject {
    Q_OBJECT

private slots:
    void keepsTheNewestThree();
    void keepsOnlyWholePairsOnce();
    void theBackupIsToldAsItGoes();
    void aDamagedNewestCopyIsNoReasonToSkip();
    void deviceFailureLeavesNoCopy_data();
    void deviceFailureLeavesNoCopy();
    void copyThatCannotBeWrittenLeavesNothing();
    void theCopyARestoreTakesIsSpared();
    void folderNames_data();
    void folderNames();
    void longSerialNumbersGetAShortStableFolder();
    void keptSerialNumbers();
    void recordsOfUpdates();
    void recordsOfCopiesGoneAndOlderUpdatesGo();
    void recordFiles_data();
    void recordFiles();
    void pairStates_data();
    void pairStates();
};

// Four different pairs are kept in turn. The fourth makes the first go, and copies() lists the
// others from oldest to newest, which is kept.mid(1).
void TestPairBackups::keepsTheNewestThree()
{
    Rig rig;
    QStringList kept;
    QList<QByteArray> databases;
    for (int i = 0; i < 4; ++i) {
        databases.append(largeDatabase(i));
        rig.holdsWhole(databases.last());
        kept.append(rig.keep());
        QVERIFY(!kept.last().isEmpty());
    }
    QCOMPARE(rig.backups.copies(kSerial), kept.mid(1));
    QCOMPARE(rig.backups.newest(kSerial), kept.last());
    QCOMPARE(readFile(kept.last() + u"/golf.db"_s), databases.last());
    QCOMPARE(readFile(kept.last() + u"/golf.inf"_s), infoOf(databases.last()));
    // A copy that is neither oldest nor newest is read too: making room must leave its bytes
    // alone.
    QCOMPARE(readFile(kept[1] + u"/golf.db"_s), databases[1]);
    QVERIFY(!QFile::exists(kept.first()));
    QCOMPARE(rig.leftovers(), QStringList());
    QCOMPARE(readFile(rig.backups.deviceFolder(kSerial) + u"/serial.inf"_s), kSerial);
    // Each copy's id names it, and only the names of copies are ids.
    QCOMPARE(rig.backups.copyWithId(kSerial, PairBackups::idOf(kept[2])), kept[2]);
    QCOMPARE(rig.backups.copyWithId(kSerial, PairBackups::idOf(kept[0])), QString());
    // An id with a path in it must find nothing, or it would lead into the folder of another
    // handheld.
    QCOMPARE(rig.backups.copyWithId(kSerial, u"../CR-0043"_s), QString());
}

// A second keep() of an unchanged pair gives back the first copy's path and adds nothing. A device
// without a whole pair gives an empty path and no exception, and the copy kept before stays.
void TestPairBackups::keepsOnlyWholePairsOnce()
{
    Rig rig;
    rig.holdsWhole(largeDatabase(1));
    const QString first = rig.keep();
    QVERIFY(!first.isEmpty());
    QCOMPARE(rig.keep(), first);
    QCOMPARE(rig.backups.copies(kSerial).size(), 1);

    // golf.db changed behind golf.inf's back, golf.db alone, golf.inf alone, nothing.
    rig.holds(largeDatabase(1) + "x", infoOf(largeDatabase(1)));
    QCOMPARE(rig.keep(), QString());
    rig.holds(largeDatabase(1), std::nullopt);
    QCOMPARE(rig.keep(), QString());
    rig.holds(std::nullopt, infoOf(largeDatabase(1)));
    QCOMPARE(rig.keep(), QString());
    rig.holds(std::nullopt, std::nullopt);
    QCOMPARE(rig.keep(), QString());
    // The same pair read for another serial number does not match it.
    rig.holdsWhole(largeDatabase(1));
    // golf.inf was made with kSerial. With CR-0043 the digest over the same database comes out
    // different, so the pair does not count as whole.
    QCOMPARE(rig.keep("CR-0043"_ba), QString());
    QCOMPARE(rig.backups.copies(kSerial).size(), 1);
    QCOMPARE(rig.leftovers(), QStringList());
}

// The front ends show the backup as a step of its own, with the bytes kept so far.
void TestPairBackups::theBackupIsToldAsItGoes()
{
    Rig rig;
    rig.holdsWhole(largeDatabase(5));
    QVERIFY(!rig.keep().isEmpty());
    // Once to copy, once to find the same pair already kept.
    QVERIFY(!rig.keep().isEmpty());
    // The second call makes no copy, yet it too is told as a step that counts up to all 196625
    // bytes.
    const auto told = std::pair{base::ProgressStep::Backup, qint64(largeDatabase(5).size())};
    QCOMPARE(rig.progress.steps, (QList<std::pair<base::ProgressStep, qint64>>{told, told}));
    QCOMPARE(rig.progress.finished, 2);
}

// The damaged copy's golf.inf still equals the handheld's. Comparing these two alone would take
// the copy for whole, so keep() also has to look at the PC's golf.db before it skips.
void TestPairBackups::aDamagedNewestCopyIsNoReasonToSkip()
{
    Rig rig;
    rig.holdsWhole(largeDatabase(2));
    const QString first = rig.keep();
    // The copy on the PC lost its last bytes; the handheld still has the pair whole.
    writeFile(first + u"/golf.db"_s, largeDatabase(2).chopped(5));
    const QString second = rig.keep();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(readFile(second + u"/golf.db"_s), largeDatabase(2));
}

void TestPairBackups::deviceFailureLeavesNoCopy_data()
{
    QTest::addColumn<int>("goneAfter");
    QTest::addColumn<bool>("failReads");
    // The operations of a keep: golf.inf opened, read, read to its end and closed;
    // golf.db opened and read block by block.
    QTest::newRow("gone before golf.inf") << 0 << false;
    QTest::newRow("gone in golf.db's first block") << 5 << false;
    QTest::newRow("gone in golf.db's third block") << 7 << false;
    QTest::newRow("reads fail") << -1 << true;
}

// A device that fails in the middle of a keep gives an empty path, not an exception.
void TestPairBackups::deviceFailureLeavesNoCopy()
{
    QFETCH(int, goneAfter);
    QFETCH(bool, failReads);
    QTemporaryDir temp;
    MemoryDevice device;
    const QByteArray database = largeDatabase(3);
    device.addFile(kDbFolder + u"\\golf.db"_s, database);
    device.addFile(kDbFolder + u"\\golf.inf"_s, infoOf(database));
    if (goneAfter >= 0)
        device.goneAfter = goneAfter;
    device.failReads = failReads;
    base::NoProgress progress;
    DeviceFiles files(device, base::Turn(), progress);
    PairBackups backups(temp.path());
    QCOMPARE(backups.keep(files, kDbFolder, kSerial), QString());
    QVERIFY(backups.copies(kSerial).isEmpty());
    // An empty copies() does not tell whether a half-written folder stayed behind, so the entries
    // themselves are searched, hidden ones included.
    const QStringList hidden
        = QDir(backups.deviceFolder(kSerial)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(!hidden.join(u' ').contains(u".partial"_s), qPrintable(hidden.join(u' ')));
    QCOMPARE(device.openHandles(), 0);
}

// The backups' root lies below a plain file, so its folders cannot be made, whatever rights the
// test runs with. Such a failure on the PC is thrown, where a failing device gives an empty path.
void TestPairBackups::copyThatCannotBeWrittenLeavesNothing()
{
    Rig rig;
    rig.holdsWhole("courses"_ba);
    QFile blocker(rig.temp.path() + u"/file"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PairBackups backups(blocker.fileName() + u"/backups"_s);
    QVERIFY_THROWS_EXCEPTION(base::Failure, backups.keep(rig.files, kDbFolder, kSerial));
    QVERIFY(backups.copies(kSerial).isEmpty());
}

// With three copies in place, a fourth would push out kept[0]. Naming that one as the spare leaves
// four copies for a while: no other is dropped in its stead.
void TestPairBackups::theCopyARestoreTakesIsSpared()
{
    Rig rig;
    QStringList kept;
    for (int i = 0; i < 3; ++i) {
        rig.holdsWhole("courses "_ba + QByteArray::number(i));
        kept.append(rig.keep());
    }
    // The oldest copy is about to be written back: the pair it replaces is kept
    // without dropping it.
    rig.holdsWhole("courses 3"_ba);
    const QString fourth = rig.keep(kSerial, kept.first());
    QCOMPARE(rig.backups.copies(kSerial), kept + QStringList{fourth});
    // The next keep makes room again, from the oldest.
    rig.holdsWhole("courses 4"_ba);
    // No spare this time: five copies are two too many, so kept[0] and kept[1] both go.
    const QString fifth = rig.keep();
    QCOMPARE(rig.backups.copies(kSerial), (QStringList{kept[2], fourth, fifth}));
}

void TestPairBackups::folderNames_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "CR4-2071_58836.a"_ba << u"CR4-2071_58836.a"_s;
    QTest::newRow("line break") << "CR-2\r\n"_ba << u"CR-2%0D%0A"_s;
    QTest::newRow("leaves the root") << "../../etc"_ba << u"..%2F..%2Fetc"_s;
    // The dots are allowed characters, but alone they would mean the parent folder. A % without
    // hex digits after it cannot come from an escape, so %.. and the lone % of the empty serial
    // number are names no other serial number gets.
    QTest::newRow("parent") << ".."_ba << u"%.."_s;
    QTest::newRow("empty") << QByteArray() << u"%"_s;
    QTest::newRow("blank and high byte") << "A \xE9"_ba << u"A%20%E9"_s;
    // A ~ marks a shortened name, so one inside a serial number has to be escaped.
    QTest::newRow("tilde") << "A~1"_ba << u"A%7E1"_s;
    // The longest name that stays the serial number itself.
    QTest::newRow("255 characters") << QByteArray(255, 'S') << QString(255, u'S');
    // Three characters for each blank make 255: the length that counts is the one after escaping.
    QTest::newRow("85 blanks") << QByteArray(85, ' ') << u"%20"_s.repeated(85);
}

void TestPairBackups::folderNames()
{
    QFETCH(QByteArray, serial);
    QFETCH(QString, folder);
    QCOMPARE(PairBackups::folderNameOf(serial), folder);
    QCOMPARE(PairBackups(u"/backups"_s).deviceFolder(serial), u"/backups/"_s + folder);
}

// A shortened name has up to 64 readable characters, a ~ and a rest that depends on the whole
// serial number. It must come out the same on each call, or a later run would not find the copies.
void TestPairBackups::longSerialNumbersGetAShortStableFolder()
{
    const QByteArray longSerial = QByteArray(300, 'S');
    const QString name = PairBackups::folderNameOf(longSerial);
    QCOMPARE(name, PairBackups::folderNameOf(QByteArray(300, 'S')));
    QVERIFY2(name.size() < 100, qPrintable(name));
    QVERIFY2(name.startsWith(QString(64, u'S') + u'~'), qPrintable(name));
    // Two long serial numbers that differ only at their end get folders of their own.
    QVERIFY(PairBackups::folderNameOf(QByteArray(299, 'S') + 'T') != name);
    // The readable start is cut before an escape, not inside one.
    const QString escaped = PairBackups::folderNameOf(QByteArray(63, 'S') + QByteArray(300, '\n'));
    // 63 letters and the escape %0A would make 66 characters. A cut at 64 would leave a bare %, so
    // the readable start ends after the letters.
    QVERIFY2(escaped.startsWith(QString(63, u'S') + u'~'), qPrintable(escaped));

    // Such a handheld's pair is kept and found again, and the serial number named.
    Rig rig;
    rig.holdsWhole("courses"_ba, longSerial);
    const QString kept = rig.keep(longSerial);
    QVERIFY(!kept.isEmpty());
    QCOMPARE(rig.backups.newest(longSerial), kept);
    // A name of fewer than 100 characters cannot be turned back into 300 bytes, so the serial
    // number has to be stored in the folder, as serial.inf does.
    QCOMPARE(rig.backups.keptSerials(), QList<QByteArray>{longSerial});
}

void TestPairBackups::keptSerialNumbers()
{
    QTemporaryDir temp;
    PairBackups backups(temp.path());
    // Folders as an earlier version left them, without a serial file: the name says it.
    QDir().mkpath(temp.path() + u"/CR-7%0D%0A/20260101T080000000Z"_s);
    QDir().mkpath(temp.path() + u"/%/20260101T080000000Z"_s);
    // Not the folders of a serial number.
    QDir().mkpath(temp.path() + u"/notes~1"_s);
    QDir().mkpath(temp.path() + u"/.cache"_s);
    // Escapes are written with capital digits, so folderNameOf() never gives %0d. Taking this
    // folder too would list CR-7 twice.
    QDir().mkpath(temp.path() + u"/CR-7%0d%0A"_s);
    // A record without a copy beside it is enough for a serial number to be listed.
    backups.record("CR-8"_ba, recordFor("courses"_ba, QDateTime::currentDateTimeUtc()));
    QList<QByteArray> serials = backups.keptSerials();
    std::sort(serials.begin(), serials.end());
    QCOMPARE(serials, (QList<QByteArray>{QByteArray(), "CR-7\r\n"_ba, "CR-8"_ba}));
}

void TestPairBackups::recordsOfUpdates()
{
    QTemporaryDir temp;
    PairBackups backups(temp.path());
    // The milliseconds are set so that a stored time cut to seconds is noticed.
    const QDateTime written(QDate(2026, 5, 3), QTime(10, 11, 12, 345), QTimeZone::utc());
    // Courses that a text file could lose: a negative id, a letter outside ASCII and a null name.
    // The last may come back empty, as QString compares null and empty as equal.
    const UpdateRecord record
        = recordFor("courses"_ba, written, {{1001, u"Ashwick Links"_s}, {-5, u"Öland Golf"_s}, {1013, QString()}});
    backups.record(kSerial, record);
    const std::optional<UpdateRecord> found = backups.recordOf(kSerial, digestOf("courses"_ba));
    QVERIFY(found);
    QCOMPARE(found->written, written);
    QCOMPARE(found->version, "1.26.5.3"_ba);
    QCOMPARE(found->courses, record.courses);
    // Another digest, another serial number, no digest at all: no record.
    QVERIFY(!backups.recordOf(kSerial, digestOf("other"_ba)));
    QVERIFY(!backups.recordOf("CR-0043"_ba, digestOf("courses"_ba)));
    QVERIFY(!backups.recordOf(kSerial, QByteArray()));
    QVERIFY(!backups.recordOf(kSerial, "../../x"_ba));
    // A record file whose content names another digest is not taken for its name's.
    QFile::copy(backups.deviceFolder(kSerial) + u"/courses-"_s + QString::fromLatin1(digestOf("courses"_ba))
                    + u".txt"_s,
                backups.deviceFolder(kSerial) + u"/courses-"_s + QString::fromLatin1(digestOf("other"_ba)) + u".txt"_s);
    // The file's name now fits the digest asked for, but its md5sum line still holds the other
    // one, and that line decides.
    QVERIFY(!backups.recordOf(kSerial, digestOf("other"_ba)));
    // The same pair written again: its record is the later one.
    backups.record(kSerial, recordFor("courses"_ba, written.addDays(1), {{1001, u"Ashwick Links"_s}}));
    QCOMPARE(backups.recordOf(kSerial, digestOf("courses"_ba))->written, written.addDays(1));
}

// Records go by age, save those whose pair is still among the copies. The three kept pairs have
// the oldest records, at 0 to 2 seconds, and these stay; of the six at 10 to 15 seconds only the
// last kRecordsKept do.
void TestPairBackups::recordsOfCopiesGoneAndOlderUpdatesGo()
{
    Rig rig;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Three pairs written and kept; then more updates written (their pairs not kept).
    for (int i = 0; i < 3; ++i) {
        const QByteArray database = "kept "_ba + QByteArray::number(i);
        rig.backups.record(kSerial, recordFor(database, start.addSecs(i)));
        rig.holdsWhole(database);
        QVERIFY(!rig.keep().isEmpty());
    }
    for (int i = 0; i < 6; ++i)
        rig.backups.record(kSerial, recordFor("later "_ba + QByteArray::number(i), start.addSecs(10 + i)));
    // The copies' records stay, and the latest updates' records.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(rig.backups.recordOf(kSerial, digestOf("kept "_ba + QByteArray::number(i))),
                 qPrintable(QString::number(i)));
    for (int i = 0; i < 6; ++i) {
        const bool latest = i >= 6 - PairBackups::kRecordsKept;
        QCOMPARE(rig.backups.recordOf(kSerial, digestOf("later "_ba + QByteArray::number(i))).has_value(), latest);
    }
}

// Labels are padded to twelve characters and lines end with CR LF. A record needs its time and its
// digest; a course line that cannot be read costs that course only.
void TestPairBackups::recordFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isRecord");
    QTest::addColumn<int>("courses");
    const QByteArray head = "written     20260503T101112345Z\r\nversion     1.26.5.3\r\nmd5sum      "_ba
        + digestOf("courses"_ba) + "\r\n"_ba;
    QTest::newRow("no courses") << head << true << 0;
    // Only the first comma separates: 1001 is the id, and the name is Ashwick, Links.
    QTest::newRow("a course with a comma in its name") << head + "course      1001,Ashwick, Links\r\n"_ba << true << 1;
    // A last line without its line end may have lost part of the name, so Ash is not taken as a
    // course.
    QTest::newRow("a course line cut") << head + "course      1001,Ash"_ba << true << 0;
    QTest::newRow("a course id that is no number") << head + "course      x1,Ash\r\n"_ba << true << 0;
    QTest::newRow("no digest") << "written     20260503T101112345Z\r\n"_ba << false << 0;
    QTest::newRow("no time") << "md5sum      "_ba + digestOf("courses"_ba) + "\r\n"_ba << false << 0;
    QTest::newRow("digest in capitals") << QByteArray(head).replace(digestOf("courses"_ba),
                                                                    digestOf("courses"_ba).toUpper())
                                        << false << 0;
}

void TestPairBackups::recordFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isRecord);
    QFETCH(int, courses);
    const std::optional<UpdateRecord> record = UpdateRecord::parse(content);
    QCOMPARE(record.has_value(), isRecord);
    if (!record)
        return;
    QCOMPARE(record->courses.size(), courses);
    if (courses > 0)
        QCOMPARE(record->courses.first().name, u"Ashwick, Links"_s);
    // What is written is read back.
    QCOMPARE(UpdateRecord::parse(record->content())->content(), record->content());
}

void TestPairBackups::pairStates_data()
{
    QTest::addColumn<bool>("hasDatabase");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("state");
    const QByteArray good = infoOf("courses"_ba);
    QTest::newRow("whole") << true << good << u"whole"_s;
    QTest::newRow("neither") << false << QByteArray() << u"absent"_s;
    QTest::newRow("golf.inf alone") << false << good << u"broken"_s;
    QTest::newRow("golf.db alone") << true << QByteArray() << u"broken"_s;
    QTest::newRow("digest of other bytes") << true << infoOf("other"_ba) << u"broken"_s;
    // Changes only the 32 digits of the digest, which begin twelve characters after the start of
    // the md5sum label.
    QTest::newRow("digest in capitals") << true
                                        << QByteArray(good).replace(good.mid(good.indexOf("md5sum") + 12, 32),
                                                                    good.mid(good.indexOf("md5sum") + 12, 32).toUpper())
                                        << u"broken"_s;
    QTest::newRow("digest line cut") << true << good.left(good.size() - 2) << u"broken"_s;
}

// pairDigest() belongs to the tested code and golf.inf comes from digestOf() above, so the whole
// row also checks that both compute the same digest.
void TestPairBackups::pairStates()
{
    QFETCH(bool, hasDatabase);
    QFETCH(QByteArray, info);
    QFETCH(QString, state);
    InstalledPair pair;
    if (hasDatabase)
        pair.databaseDigest = pairDigest("courses"_ba, kSerial);
    // A null array stands for no golf.inf: the field then stays unset, which the absent state
    // needs.
    if (!info.isNull())
        pair.info = info;
    QCOMPARE(stateName(pair.state()), state);
}

QTEST_GUILESS_MAIN(TestPairBackups)
#include "tst_PairBackups.moc"
