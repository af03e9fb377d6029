#include "base/Failure.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"
#include "device/PairBackups.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

const QByteArray kSerial = "CR-0042\r\n"_ba;

// A pair as read from a device, and the golf.db that the device gives when it is
// read again for the copy.
struct DevicePair {
    InstalledPair pair;
    QByteArray database;
};

DevicePair wholePair(const QByteArray &database, const QByteArray &serial = kSerial)
{
    const QByteArray digest = QCryptographicHash::hash(database + serial, QCryptographicHash::Md5).toHex();
    return {{InfoFile::of(QDate(2008, 12, 5), digest).content(), false, digest}, database};
}

// golf.db handed over in blocks of three bytes, as a device gives it in its blocks.
PairBackups::ReadDatabase readerOf(const QByteArray &database)
{
    return [database](const std::function<void(QByteArrayView)> &consume) {
        for (qsizetype at = 0; at < database.size(); at += 3)
            consume(QByteArrayView(database).sliced(at, std::min<qsizetype>(3, database.size() - at)));
    };
}

QString keep(PairBackups &backups, const DevicePair &device, const QByteArray &serial = kSerial)
{
    return backups.keep(device.pair, serial, readerOf(device.database));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPairBackups : public QObject {
    Q_OBJECT

private slots:
    void keepsTheNewestThree();
    void keepsOnlyWholePairsOnce();
    void databaseThatChangesWhileCopiedIsNotKept();
    void folderNames_data();
    void folderNames();
    void copyThatCannotBeWrittenLeavesNothing();
    void pairStates_data();
    void pairStates();
};

void TestPairBackups::keepsTheNewestThree()
{
    QTemporaryDir temp;
    PairBackups backups(temp.path());
    QStringList kept;
    for (int i = 0; i < 4; ++i)
        kept.append(keep(backups, wholePair("database "_ba + QByteArray::number(i))));
    const QStringList copies = backups.copies(kSerial);
    QCOMPARE(copies, kept.mid(1));
    QCOMPARE(backups.newest(kSerial), kept.last());
    QCOMPARE(readFile(kept.last() + u"/golf.db"_s), "database 3"_ba);
    QCOMPARE(readFile(kept.last() + u"/golf.inf"_s), *wholePair("database 3").pair.info);
    QVERIFY(!QFile::exists(kept.first()));
    // Nothing half-written is left beside the copies.
    QCOMPARE(
        QDir(backups.deviceFolder(kSerial)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
        3);
}

void TestPairBackups::keepsOnlyWholePairsOnce()
{
    QTemporaryDir temp;
    PairBackups backups(temp.path());
    const QString first = keep(backups, wholePair("courses"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(keep(backups, wholePair("courses")), first);
    QCOMPARE(backups.copies(kSerial).size(), 1);

    DevicePair broken = wholePair("courses");
    broken.pair.databaseDigest = wholePair("courses, changed").pair.databaseDigest;
    QCOMPARE(keep(backups, broken), QString());
    QCOMPARE(backups.keep(InstalledPair{}, kSerial, readerOf({})), QString());
    // A pair whose golf.inf is longer than any golf.inf is no pair to keep.
    DevicePair cut = wholePair("courses");
    cut.pair.infoCut = true;
    QCOMPARE(keep(backups, cut), QString());
    QCOMPARE(backups.copies(kSerial).size(), 1);
}

// golf.db is read from the device a second time for the copy; bytes that do not give
// the digest the pair was judged by make no copy.
void TestPairBackups::databaseThatChangesWhileCopiedIsNotKept()
{
    QTemporaryDir temp;
    PairBackups backups(temp.path());
    DevicePair changing = wholePair("courses");
    changing.database = "courses, changed"_ba;
    QVERIFY_THROWS_EXCEPTION(base::Failure, keep(backups, changing));
    QVERIFY(backups.copies(kSerial).isEmpty());
    QCOMPARE(QDir(backups.deviceFolder(kSerial)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestPairBackups::folderNames_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "CR4-2071_58836.a"_ba << u"CR4-2071_58836.a"_s;
    QTest::newRow("line break") << "CR-2\r\n"_ba << u"CR-2%0D%0A"_s;
    QTest::newRow("leaves the root") << "../../etc"_ba << u"..%2F..%2Fetc"_s;
    QTest::newRow("parent") << ".."_ba << u"%.."_s;
    QTest::newRow("empty") << QByteArray() << u"%"_s;
    QTest::newRow("blank and high byte") << "A \xE9"_ba << u"A%20%E9"_s;
}

void TestPairBackups::folderNames()
{
    QFETCH(QByteArray, serial);
    QFETCH(QString, folder);
    QCOMPARE(PairBackups::folderNameOf(serial), folder);
    QCOMPARE(PairBackups(u"/backups"_s).deviceFolder(serial), u"/backups/"_s + folder);
}

void TestPairBackups::copyThatCannotBeWrittenLeavesNothing()
{
    QTemporaryDir temp;
    QFile blocker(temp.path() + u"/file"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PairBackups backups(blocker.fileName() + u"/backups"_s);
    QVERIFY_THROWS_EXCEPTION(base::Failure, keep(backups, wholePair("courses")));
    QVERIFY(backups.copies(kSerial).isEmpty());
}

void TestPairBackups::pairStates_data()
{
    QTest::addColumn<bool>("hasDatabase");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("state");
    const QByteArray good = *wholePair("courses").pair.info;
    QTest::newRow("whole") << true << good << u"whole"_s;
    QTest::newRow("neither") << false << QByteArray() << u"absent"_s;
    QTest::newRow("golf.inf alone") << false << good << u"broken"_s;
    QTest::newRow("golf.db alone") << true << QByteArray() << u"broken"_s;
    QTest::newRow("digest of other bytes") << true << *wholePair("other").pair.info << u"broken"_s;
    QTest::newRow("digest in capitals") << true
                                        << QByteArray(good).replace(good.mid(good.indexOf("md5sum") + 12, 32),
                                                                    good.mid(good.indexOf("md5sum") + 12, 32).toUpper())
                                        << u"broken"_s;
    QTest::newRow("digest line cut") << true << good.left(good.size() - 2) << u"broken"_s;
}

void TestPairBackups::pairStates()
{
    QFETCH(bool, hasDatabase);
    QFETCH(QByteArray, info);
    QFETCH(QString, state);
    InstalledPair pair;
    if (hasDatabase)
        pair.databaseDigest = pairDigest("courses"_ba, kSerial);
    if (!info.isNull())
        pair.info = info;
    QCOMPARE(stateName(pair.state()), state);
}

QTEST_GUILESS_MAIN(TestPairBackups)
#include "tst_PairBackups.moc"
