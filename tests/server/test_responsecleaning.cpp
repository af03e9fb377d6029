/*
 * Checks the cleaning of raw responses, which removes tabs, trims blanks, drops empty lines and
 * ends every line with CR LF, and the search for an error marker in the first cleaned line. Both
 * exist as a call on whole data and as an object fed piece by piece, and the tests demand the same
 * answer from each. The file version is tested for its output, its progress calls, its streaming
 * of a very long line and its error when the raw file is missing.
 */
#include "server/ResponseCleaning.h"

#include "base/Failure.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <thread>

using namespace Qt::Literals::StringLiterals;

class TestResponseCleaning : public QObject {
    Q_OBJECT
private slots:
    void cleansLines_data();
    void cleansLines();
    void judgesTheFirstLine_data();
    void judgesTheFirstLine();
    void cleansFilesWithATurnPerRawLine();
    void longLineWithoutBreakStreams();
    void missingRawFileRaisesFileNotFound();
};

void TestResponseCleaning::cleansLines_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("cleaned");

    QTest::newRow("CR LF lines") << "one\r\ntwo\r\n"_ba
                                 << "one\r\ntwo\r\n"_ba;
    QTest::newRow("tabs anywhere") << "\tna\tme\t\r\n"_ba
                                   << "name\r\n"_ba;
    QTest::newRow("blanks at both ends, inner kept") << "  a  b  \r\n"_ba
                                                     << "a  b\r\n"_ba;
    // Tabs are removed, not turned into blanks, so the two blanks beside this one end up next to
    // each other.
    QTest::newRow("tab between blanks leaves them inner") << "a \t b\r\n"_ba
                                                          << "a  b\r\n"_ba;
    QTest::newRow("empty and blank lines dropped") << "\r\n   \r\n\t\r\nx\r\n\r\n"_ba
                                                   << "x\r\n"_ba;
    QTest::newRow("lone LF ends a line") << "a\nb\n"_ba
                                         << "a\r\nb\r\n"_ba;
    QTest::newRow("CR only ends a line") << "a\rb\r"_ba
                                         << "a\r\nb\r\n"_ba;
    // Only CR LF in that order is a single break. Here LF and CR each end a line, and the empty
    // line between them is dropped.
    QTest::newRow("LF CR is two breaks") << "a\n\rb"_ba
                                         << "a\r\nb\r\n"_ba;
    QTest::newRow("last line without break") << "a\r\nlast"_ba
                                             << "a\r\nlast\r\n"_ba;
    QTest::newRow("empty response") << QByteArray() << QByteArray();
    // The length of 8 is given because the second byte is zero and would end a plain C string.
    QTest::newRow("other control and high bytes kept")
        << QByteArray("\x01\x00\xff\x80 x\r\n", 8) << QByteArray("\x01\x00\xff\x80 x\r\n", 8);
    // The form feed and vertical tab count as content, so the blanks next to them are inner ones
    // and stay.
    QTest::newRow("form feed and vertical tab are not blanks") << "\f a \v\r\n"_ba
                                                               << "\f a \v\r\n"_ba;
}

void TestResponseCleaning::cleansLines()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, cleaned);
    QCOMPARE(server::cleanResponse(raw), cleaned);

    // Fed one byte at a time, as the blocks of a file may split a CR LF or a run
    // of blanks, the result is the same.
    QByteArray piecewise;
    server::ResponseCleaner cleaner([&](QByteArrayView bytes) { piecewise.append(bytes); });
    for (const char c : raw)
        cleaner.feed(QByteArrayView(&c, 1));
    // Without this call a last line that has no break, such as "last", would not get its CR LF.
    cleaner.finish();
    QCOMPARE(piecewise, cleaned);
}

void TestResponseCleaning::judgesTheFirstLine_data()
{
    QTest::addColumn<QByteArray>("cleaned");
    QTest::addColumn<bool>("isError");
    QTest::newRow("marker alone") << "***\r\n"_ba << true;
    QTest::newRow("marker at the end") << "Invalid request ***\r\nmore\r\n"_ba << true;
    QTest::newRow("marker in the middle") << "a***b\r\n"_ba << true;
    QTest::newRow("one character") << "*\r\n"_ba << false;
    QTest::newRow("two stars") << "**\r\n"_ba << false;
    // Five stars in all, but the three must be adjacent to count.
    QTest::newRow("stars apart") << "** * **\r\n"_ba << false;
    QTest::newRow("empty response") << QByteArray() << false;
    QTest::newRow("marker on the second line only") << "Spain\r\n***\r\n"_ba << false;
    QTest::newRow("first line without break") << "x***"_ba << true;
}

void TestResponseCleaning::judgesTheFirstLine()
{
    QFETCH(QByteArray, cleaned);
    QFETCH(bool, isError);
    QCOMPARE(server::isErrorResponse(cleaned), isError);

    // One byte at a time the marker is split over three feeds, so the scan has to remember stars
    // from earlier calls and also that the first line has ended.
    server::ErrorLineScan scan;
    for (const char c : cleaned)
        scan.feed(QByteArrayView(&c, 1));
    QCOMPARE(scan.isErrorResponse(), isError);
}

void TestResponseCleaning::cleansFilesWithATurnPerRawLine()
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(u"raw"_s);
    const QString cleaned = dir.filePath(u"cleaned"_s);
    {
        QFile file(raw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a\r\n\r\n\tb \nc"_ba);
    }
    {
        // The target already holds more bytes than the result needs, so any that were not
        // truncated would show up after "c".
        QFile file(cleaned);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an older and longer cleaned response\r\n"_ba);
    }
    int turns = 0;
    server::cleanResponseFile(raw, cleaned, base::Turn([&] { ++turns; }));
    QFile file(cleaned);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "a\r\nb\r\nc\r\n"_ba);
    // The turn is taken per raw line: "a", the empty line, "b" with its tab and blank, and "c"
    // make 4, although only three lines are written.
    QCOMPARE(turns, 4);
}

// The raw response comes through a pipe whose writer holds back the second half of
// the one long line until the cleaned file has the first half: a cleaner that held
// the line until its end would never get the rest.
void TestResponseCleaning::longLineWithoutBreakStreams()
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(u"raw"_s);
    const QString cleaned = dir.filePath(u"cleaned"_s);
    QVERIFY(::mkfifo(QFile::encodeName(raw).constData(), 0600) == 0);
    constexpr qsizetype kSize = 10 * 1024 * 1024;
    QByteArray line(kSize, 'x');
    // Single blanks inside the line must be kept, while those added at both ends below must go, so
    // the cleaner has to hold back blanks until it sees what follows.
    for (qsizetype i = 1000; i < kSize; i += 1000)
        line[i] = ' ';
    const QByteArray rawBytes = "  " + line + "   ";
    const qsizetype half = rawBytes.size() / 2;

    // Stays -1 if the writer gives up before measuring, which fails the check after the join.
    qint64 cleanedBeforeSecondHalf = -1;
    bool allWritten = false;
    // The writer needs its own thread because opening a pipe waits for the other end, and
    // cleanResponseFile opens that end on this thread.
    std::thread writer([&] {
        QFile pipe(raw);
        // Unbuffered, so that the first half really goes into the pipe instead of waiting in
        // QFile's own buffer.
        if (!pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        if (pipe.write(rawBytes.first(half)) != half)
            return;
        // Only a cleaner that does not stream, or a hang, makes this wait run out.
        QDeadlineTimer patience(60000);
        // The cleaned file may lag by 256 KiB for bytes still held in buffers: of the 5242882 in
        // the first half, 4980738 must have arrived. A new QFileInfo each time avoids reading a
        // cached size.
        while (QFileInfo(cleaned).size() < half - 256 * 1024 && !patience.hasExpired())
            QThread::msleep(1);
        cleanedBeforeSecondHalf = QFileInfo(cleaned).size();
        allWritten = pipe.write(rawBytes.sliced(half)) == rawBytes.size() - half;
    });
    int turns = 0;
    server::cleanResponseFile(raw, cleaned, base::Turn([&] { ++turns; }));
    // The results the writer stores may be read only after this, since nothing else synchronises
    // the two threads.
    writer.join();

    QVERIFY(allWritten);
    QVERIFY2(cleanedBeforeSecondHalf >= half - 256 * 1024, QByteArray::number(cleanedBeforeSecondHalf).constData());
    QFile file(cleaned);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), line + "\r\n"_ba);
    // One raw line means one turn, however many blocks it was read in.
    QCOMPARE(turns, 1);
}

void TestResponseCleaning::missingRawFileRaisesFileNotFound()
{
    QTemporaryDir dir;
    try {
        server::cleanResponseFile(dir.filePath(u"raw"_s), dir.filePath(u"cleaned"_s), base::Turn());
        // Reached only if no exception was thrown; returning quietly would leave the caller with
        // no sign that there was nothing to clean.
        QFAIL("cleaning a missing file returned");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), base::FailureCode::FileNotFound);
    }
}

QTEST_GUILESS_MAIN(TestResponseCleaning)
#include "test_responsecleaning.moc"
