/*
 * Checks the two helpers that judge what an update left on the device: the version text built from
 * a date, and the comparison of golf.inf with golf.db and the device serial. Each test is driven
 * by a table, whose rows Qt Test passes one at a time to the function of the same name without
 * "_data". The dates and file contents are fixed in the code, so the result depends on neither the
 * clock nor a device.
 */
#include "DeviceCheck.h"

#include <QCryptographicHash>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QDate kDay(2008, 12, 5);

// toHex gives lowercase digits, which the "uppercase digest" row relies on to differ from the good
// one.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestSessionWalkCheck : public QObject {
    Q_OBJECT

private slots:
    void infoVersion_data()
    {
        // The year keeps two digits while month and day are unpadded, so 2000-02-29 gives
        // 1.00.2.29.
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("month and day without leading zeros") << QDate(2008, 12, 5) << "1.08.12.5"_ba;
        QTest::newRow("two-digit year keeps its zero") << QDate(2010, 1, 1) << "1.10.1.1"_ba;
        QTest::newRow("last day of October") << QDate(2009, 10, 31) << "1.09.10.31"_ba;
        QTest::newRow("year 2000") << QDate(2000, 2, 29) << "1.00.2.29"_ba;
    }
    void infoVersion()
    {
        QFETCH(QDate, day);
        QFETCH(QByteArray, version);
        QCOMPARE(walk::infoVersion(day), version);
    }

    void checkCourseFiles_data()
    {
        const QByteArray db = "1,Royal Aberdeen,57.18,-2.08\r\n2,Cruden Bay,57.41,-1.86\r\n"_ba;
        const QByteArray serial = "CR4-2071-58836"_ba;
        // The digest covers the bytes of golf.db followed directly by the serial, with no
        // separator.
        const QByteArray digest = md5Hex(db + serial);
        // Both values start at column 12: "version" takes five blanks and "md5sum" six.
        const QByteArray good = "version     1.08.12.5\r\nmd5sum      "_ba + digest + "\r\n"_ba;

        QTest::addColumn<QByteArray>("golfDb");
        QTest::addColumn<QByteArray>("golfInf");
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QString>("problemPart");

        QTest::newRow("good") << db << good << serial << QString();
        QTest::newRow("the day before is also accepted")
            << db << "version     1.08.12.4\r\nmd5sum      "_ba + digest + "\r\n"_ba << serial << QString();
        // The serial counts byte for byte; trimming its line break before hashing would make this
        // row fail.
        QTest::newRow("serial with a line break enters the digest")
            << db << "version     1.08.12.5\r\nmd5sum      "_ba + md5Hex(db + "S1\r\n"_ba) + "\r\n"_ba
            << "S1\r\n"_ba << QString();
        // The digest in good does not fit an empty golf.db either, so this row also requires that
        // the emptiness is what gets reported.
        QTest::newRow("empty golf.db") << QByteArray() << good << serial << u"golf.db is empty"_s;
        QTest::newRow("digest of golf.db alone")
            << db << "version     1.08.12.5\r\nmd5sum      "_ba + md5Hex(db) + "\r\n"_ba << serial << u"MD5"_s;
        QTest::newRow("uppercase digest")
            << db << "version     1.08.12.5\r\nmd5sum      "_ba + digest.toUpper() + "\r\n"_ba << serial << u"MD5"_s;
        // The version text itself is right here, so the complaint expected is about the MD5 line.
        QTest::newRow("LF line ends") << db << "version     1.08.12.5\nmd5sum      "_ba + digest + "\n"_ba << serial
                                      << u"MD5"_s;
        QTest::newRow("no line end after the digest")
            << db << "version     1.08.12.5\r\nmd5sum      "_ba + digest << serial << u"MD5"_s;
        QTest::newRow("four blanks after version")
            << db << "version    1.08.12.5\r\nmd5sum      "_ba + digest + "\r\n"_ba << serial << u"version line"_s;
        QTest::newRow("leading zero in the month")
            << db << "version     1.08.012.5\r\nmd5sum      "_ba + digest + "\r\n"_ba << serial << u"version line"_s;
        QTest::newRow("a day that is neither today nor yesterday")
            << db << "version     1.08.12.3\r\nmd5sum      "_ba + digest + "\r\n"_ba << serial << u"version line"_s;
        QTest::newRow("a third line") << db << good + "extra\r\n"_ba << serial << u"MD5"_s;
        QTest::newRow("empty golf.inf") << db << QByteArray() << serial << u"MD5"_s;
    }
    void checkCourseFiles()
    {
        QFETCH(QByteArray, golfDb);
        QFETCH(QByteArray, golfInf);
        QFETCH(QByteArray, serial);
        QFETCH(QString, problemPart);
        const QString problem = walk::checkCourseFiles(golfDb, golfInf, serial, {kDay, kDay.addDays(-1)});
        if (problemPart.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.contains(problemPart), qPrintable(problem));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestSessionWalkCheck)
#include "test_devicecheck.moc"
