/*
 * Pins down the text of `golf.inf` byte by byte: what `InfoFile` writes, what it reads back from
 * intact and damaged content, and how its version stands for a date. The rows in the `_data` slots
 * hold input and expected result, and an empty value or an invalid date stands for "not accepted".
 * The last test carries the reader's result on to `InstalledPair`, whose state depends on the
 * digest found.
 */
#include "device/InfoFile.h"
#include "device/InstalledPair.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace device;

namespace {

// The MD5 of the three bytes `abc`, which `wholePairNeedsTheReadDigest` uses as its database;
// changing one means changing the other.
const QByteArray kDigest = "900150983cd24fb0d6963f7d28e17f72"_ba;
// Each key is padded with blanks to 12 bytes, and both lines end with CR LF.
const QByteArray kWritten = "version     1.08.12.5\r\nmd5sum      900150983cd24fb0d6963f7d28e17f72\r\n"_ba;

} // namespace

// golf.inf as written and as read: the reader of the installer, of the pair on the
// device, of the kept copies and of restore is this one.
class tst_InfoFile : public QObject {
    Q_OBJECT

private slots:
    void written_data();
    void written();
    void parsed_data();
    void parsed();
    void versionsAndDates_data();
    void versionsAndDates();
    void wholePairNeedsTheReadDigest();
};

void tst_InfoFile::written_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("5 December 2008") << QDate(2008, 12, 5) << kDigest << kWritten;
    // Month and day without a leading zero, the year in two digits.
    QTest::newRow("1 January 2010") << QDate(2010, 1, 1) << QByteArray(32, 'a')
                                    << "version     1.10.1.1\r\nmd5sum      aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"_ba;
    QTest::newRow("31 October 2009") << QDate(2009, 10, 31) << QByteArray(32, 'a')
                                     << "version     1.09.10.31\r\nmd5sum      aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"_ba;
}

void tst_InfoFile::written()
{
    QFETCH(QDate, date);
    QFETCH(QByteArray, digest);
    QFETCH(QByteArray, bytes);
    const InfoFile info = InfoFile::of(date, digest);
    QCOMPARE(info.content(), bytes);
    QVERIFY(bytes.size() >= 68 && bytes.size() <= 70);
    // What is written reads back as it was.
    const InfoFile read = InfoFile::parse(bytes);
    QCOMPARE(read.version, info.version);
    QCOMPARE(read.digest, digest);
}

void tst_InfoFile::parsed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("digest");

    const QByteArray versionLine = "version     1.08.12.5\r\n"_ba;
    const QByteArray digestLine = "md5sum      "_ba + kDigest + "\r\n"_ba;
    QTest::newRow("as written") << kWritten << "1.08.12.5"_ba << kDigest;
    QTest::newRow("empty file") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("LF line ends: no line ends at all")
        << "version     1.08.12.5\nmd5sum      "_ba + kDigest + "\n"_ba << QByteArray() << QByteArray();
    // The two lines are judged separately: a bad digest line does not take the version with it.
    QTest::newRow("CR LF, then LF only: the version line only") << versionLine + "md5sum      "_ba + kDigest + "\n"_ba
                                                                << "1.08.12.5"_ba << QByteArray();
    // Drops the CR LF. All 32 digits are there, but a line without its end does not count, so a
    // cut file can't pass for a complete one.
    QTest::newRow("digest line not ended (file cut)") << kWritten.chopped(2) << "1.08.12.5"_ba << QByteArray();
    // Drops the CR LF and three digits, leaving 29.
    QTest::newRow("digest line cut inside the digest") << kWritten.chopped(5) << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("no version line") << digestLine << QByteArray() << kDigest;
    QTest::newRow("no digest line") << versionLine << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("lines the other way round") << digestLine + versionLine << "1.08.12.5"_ba << kDigest;
    QTest::newRow("empty lines before and between")
        << "\r\n\r\n"_ba + versionLine + "\r\n"_ba + digestLine << "1.08.12.5"_ba << kDigest;
    QTest::newRow("more lines after both") << kWritten + "note\r\ntrailing garbage"_ba
                                           << "1.08.12.5"_ba << kDigest;
    QTest::newRow("bytes after the digest on its line") << versionLine + "md5sum      "_ba + kDigest + "x\r\n"_ba
                                                        << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("blank after the digest") << versionLine + "md5sum      "_ba + kDigest + " \r\n"_ba
                                            << "1.08.12.5"_ba << QByteArray();
    // The key is exactly 12 bytes, so the extra blank becomes part of the value. The version is
    // handed on unchecked with its blank, while the digest has to be 32 lower-case hex digits and
    // is refused.
    QTest::newRow("a blank more after the key") << "version      1.08.12.5\r\nmd5sum       "_ba + kDigest + "\r\n"_ba
                                                << " 1.08.12.5"_ba << QByteArray();
    // One blank short, the key does not match and neither line is recognised.
    QTest::newRow("a blank less after the key")
        << "version    1.08.12.5\r\nmd5sum     "_ba + kDigest + "\r\n"_ba << QByteArray() << QByteArray();
    QTest::newRow("key not at the start of its line")
        << " version     1.08.12.5\r\nxmd5sum      "_ba + kDigest + "\r\n"_ba << QByteArray() << QByteArray();
    QTest::newRow("upper-case digits") << versionLine + "md5sum      "_ba + kDigest.toUpper() + "\r\n"_ba
                                       << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("31 digits") << versionLine + "md5sum      "_ba + kDigest.chopped(1) + "\r\n"_ba
                               << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("a letter past f") << versionLine + "md5sum      "_ba + kDigest.chopped(1) + "g\r\n"_ba
                                     << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("two digest lines: the first counts") << versionLine + "md5sum      "_ba + QByteArray(32, 'b')
            + "\r\n"_ba + digestLine << "1.08.12.5"_ba << QByteArray(32, 'b');
    // The first line with the key decides, even when its value is no digest; the good line after
    // it must not be used instead.
    QTest::newRow("a broken first digest line is not passed over")
        << versionLine + "md5sum      nope\r\n"_ba + digestLine << "1.08.12.5"_ba << QByteArray();
    QTest::newRow("CR alone inside a line stays in the value")
        << "version     1.08\r12.5\r\n"_ba + digestLine << "1.08\r12.5"_ba << kDigest;
    // The literal keeps its length, so the NUL in the middle does not end it. The NUL stands
    // before the key, which is then no longer at the start of its line.
    QTest::newRow("NUL bytes") << "version     1.08.12.5\r\n\0md5sum      "_ba + kDigest + "\r\n"_ba
                               << "1.08.12.5"_ba << QByteArray();
}

void tst_InfoFile::parsed()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, digest);
    const InfoFile info = InfoFile::parse(content);
    // `QCOMPARE` takes a null and an empty array as equal, so the rows do not tell a missing value
    // from an empty one.
    QCOMPARE(info.version, version);
    QCOMPARE(info.digest, digest);
}

void tst_InfoFile::versionsAndDates_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QDate>("date");
    QTest::newRow("2008") << "1.08.12.5"_ba << QDate(2008, 12, 5);
    QTest::newRow("1 January 2010") << "1.10.1.1"_ba << QDate(2010, 1, 1);
    QTest::newRow("31 October 2009") << "1.09.10.31"_ba << QDate(2009, 10, 31);
    // The two-digit year counts from 2000, which is a leap year, so 29 February exists.
    QTest::newRow("year 2000, leap day") << "1.00.2.29"_ba << QDate(2000, 2, 29);
    QTest::newRow("2026") << "1.26.5.31"_ba << QDate(2026, 5, 31);
    // The year needs its leading zero, but month and day must not have one. That leaves one
    // spelling for a date.
    QTest::newRow("leading zero in the month") << "1.08.02.5"_ba << QDate();
    QTest::newRow("leading zero in the day") << "1.08.2.05"_ba << QDate();
    QTest::newRow("one-digit year") << "1.8.2.5"_ba << QDate();
    // Qt's own number conversion would take the sign here and the blank in the next row, so the
    // digits have to be checked as well.
    QTest::newRow("signed year") << "1.+8.2.5"_ba << QDate();
    QTest::newRow("blank in the day") << "1.08.2. 5"_ba << QDate();
    QTest::newRow("other major") << "2.08.2.5"_ba << QDate();
    // The right form is not enough: the parts must also make a real calendar date.
    QTest::newRow("no such day") << "1.09.2.30"_ba << QDate();
    QTest::newRow("month 13") << "1.09.13.1"_ba << QDate();
    QTest::newRow("five parts") << "1.08.12.5.1"_ba << QDate();
    QTest::newRow("empty") << QByteArray() << QDate();
}

void tst_InfoFile::versionsAndDates()
{
    QFETCH(QByteArray, version);
    QFETCH(QDate, date);
    const std::optional<QDate> read = dateOfInfoVersion(version);
    // A version that is refused gives no value, which is turned into the invalid date of the rows.
    QCOMPARE(read.value_or(QDate()), date);
    if (read)
        QCOMPARE(infoVersionOfDate(*read), version);
}

// The state of a pair on the device rests on the digest this reader finds.
void tst_InfoFile::wholePairNeedsTheReadDigest()
{
    const QByteArray database = "abc"_ba;
    const QByteArray serial;
    // The digest computed from database and serial equals the one in `kWritten`, which is what
    // makes the pair whole.
    InstalledPair pair{kWritten, false, pairDigest(database, serial)};
    QCOMPARE(pair.state(), InstalledPair::State::Whole);
    QCOMPARE(pair.version(), "1.08.12.5"_ba);
    // The same lines at the start of a file longer than any golf.inf vouch for nothing.
    pair.infoCut = true;
    QCOMPARE(pair.state(), InstalledPair::State::Broken);
    QCOMPARE(pair.version(), QByteArray());
    // Cleared first, so that the broken state below can come from the line ends alone.
    pair.infoCut = false;
    // The right digest is visible in the text, but without CR LF the reader finds no line. The
    // pair must follow the reader and not search the text by itself.
    pair.info = "version     1.08.12.5\nmd5sum      "_ba + kDigest + "\n"_ba;
    QCOMPARE(pair.state(), InstalledPair::State::Broken);
    QCOMPARE(pair.infoDigest(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_InfoFile)
#include "tst_InfoFile.moc"
