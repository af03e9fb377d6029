/*
 * Checks the folder of backup copies kept for each device, and the test that decides whether a
 * database and its info file belong together. A pair counts as whole when the info file carries
 * the MD5 of the database followed by the serial number, and wholePair() builds such pairs for the
 * tests. The backup tests work in a temporary folder and look at the disk as well as at the
 * returned paths.
 */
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

// The line break is part of the serial: it goes into the digest and, escaped, into the folder
// name.
const QByteArray kSerial = "CR-0042\r\n"_ba;

// The date is fixed, so equal arguments give equal bytes and a test can build the expected info
// file again instead of storing it.
InstalledPair wholePair(const QByteArray &database, const QByteArray &serial = kSerial)
{
    const QByteArray digest = QCryptographicHash::hash(database + serial, QCryptographicHash::Md5).toHex();
    return {database, InfoFile::of(QDate(2008, 12, 5), digest).content()};
}

// A file that can't be opened reads as empty, so compare the result only with content that is not
// empty.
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
    // Four different databases are one more than is kept, so the first copy has to go.
    for (int i = 0; i < 4; ++i)
        kept.append(backups.keep(wholePair("database "_ba + QByteArray::number(i)), kSerial));
    const QStringList copies = backups.copies(kSerial);
    // copies() lists the oldest first: of copies 0 to 3, copies 1, 2 and 3 remain in that order.
    QCOMPARE(copies, kept.mid(1));
    QCOMPARE(backups.newest(kSerial), kept.last());
    QCOMPARE(readFile(kept.last() + u"/golf.db"_s), "database 3"_ba);
    QCOMPARE(readFile(kept.last() + u"/golf.inf"_s), *wholePair("database 3").info);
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
    const QString first = backups.keep(wholePair("courses"), kSerial);
    QVERIFY(!first.isEmpty());
    // Keeping the same pair again returns the path of the copy already there and adds none.
    QCOMPARE(backups.keep(wholePair("courses"), kSerial), first);
    QCOMPARE(backups.copies(kSerial).size(), 1);

    InstalledPair broken = wholePair("courses");
    // The info file still holds the digest of "courses", so the pair no longer matches. keep()
    // answers this with an empty path, not with an exception.
    broken.database = "courses, changed"_ba;
    QCOMPARE(backups.keep(broken, kSerial), QString());
    QCOMPARE(backups.keep(InstalledPair{}, kSerial), QString());
    // The same pair read for another serial number does not match it.
    QCOMPARE(backups.keep(wholePair("courses"), "CR-0043"_ba), QString());
    QCOMPARE(backups.copies(kSerial).size(), 1);
}

void TestPairBackups::folderNames_data()
{
    // Letters, digits, '-', '_' and '.' stay, and other bytes become '%' and two capital hex
    // digits, as 0x0D gives %0D. With '/' escaped, a serial can't name more than one folder level.
    // ".." and the empty serial need the extra '%', as they would otherwise mean the parent or the
    // root itself.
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
    // A plain file where a parent folder is needed makes creating the folder fail whatever rights
    // the test runs with.
    QFile blocker(temp.path() + u"/file"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PairBackups backups(blocker.fileName() + u"/backups"_s);
    QVERIFY_THROWS_EXCEPTION(base::Failure, backups.keep(wholePair("courses"), kSerial));
    QVERIFY(backups.copies(kSerial).isEmpty());
}

void TestPairBackups::pairStates_data()
{
    QTest::addColumn<bool>("hasDatabase");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("state");
    const QByteArray good = *wholePair("courses").info;
    QTest::newRow("whole") << true << good << u"whole"_s;
    // A null byte array stands for a missing golf.inf; pairStates() tests isNull(), not isEmpty().
    QTest::newRow("neither") << false << QByteArray() << u"absent"_s;
    QTest::newRow("golf.inf alone") << false << good << u"broken"_s;
    QTest::newRow("golf.db alone") << true << QByteArray() << u"broken"_s;
    QTest::newRow("digest of other bytes") << true << *wholePair("other").info << u"broken"_s;
    // The 32 hex digits begin 12 bytes after the start of "md5sum". The digest is compared by
    // case, so the same value in capitals doesn't match.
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
        pair.database = "courses"_ba;
    if (!info.isNull())
        pair.info = info;
    // Comparing names rather than enum values makes a failure readable.
    QCOMPARE(stateName(pair.state(kSerial)), state);
}

QTEST_GUILESS_MAIN(TestPairBackups)
#include "tst_PairBackups.moc"
