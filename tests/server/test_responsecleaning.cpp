#include "server/ResponseCleaning.h"

#include "base/Failure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
    QTest::newRow("tab between blanks leaves them inner") << "a \t b\r\n"_ba
                                                          << "a  b\r\n"_ba;
    QTest::newRow("empty and blank lines dropped") << "\r\n   \r\n\t\r\nx\r\n\r\n"_ba
                                                   << "x\r\n"_ba;
    QTest::newRow("lone LF ends a line") << "a\nb\n"_ba
                                         << "a\r\nb\r\n"_ba;
    QTest::newRow("CR only ends a line") << "a\rb\r"_ba
                                         << "a\r\nb\r\n"_ba;
    QTest::newRow("LF CR is two breaks") << "a\n\rb"_ba
                                         << "a\r\nb\r\n"_ba;
    QTest::newRow("last line without break") << "a\r\nlast"_ba
                                             << "a\r\nlast\r\n"_ba;
    QTest::newRow("empty response") << QByteArray() << QByteArray();
    QTest::newRow("other control and high bytes kept")
        << QByteArray("\x01\x00\xff\x80 x\r\n", 8) << QByteArray("\x01\x00\xff\x80 x\r\n", 8);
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
        QFile file(cleaned);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an older and longer cleaned response\r\n"_ba);
    }
    int turns = 0;
    server::cleanResponseFile(raw, cleaned, base::Turn([&] { ++turns; }));
    QFile file(cleaned);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "a\r\nb\r\nc\r\n"_ba);
    QCOMPARE(turns, 4);
}

// One long line without a break: the cleaner passes on what it has before the line
// ends (a cleaner that held the line until its end would hold the whole response),
// and the file comes out whole with one turn.
void TestResponseCleaning::longLineWithoutBreakStreams()
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(u"raw"_s);
    const QString cleaned = dir.filePath(u"cleaned"_s);
    constexpr qsizetype kSize = 10 * 1024 * 1024;
    QByteArray line(kSize, 'x');
    for (qsizetype i = 1000; i < kSize; i += 1000)
        line[i] = ' ';
    const QByteArray rawBytes = "  " + line + "   ";
    const qsizetype half = rawBytes.size() / 2;

    qsizetype passedOn = 0;
    server::ResponseCleaner cleaner([&](QByteArrayView bytes) { passedOn += bytes.size(); });
    cleaner.feed(rawBytes.first(half));
    QVERIFY2(passedOn >= half - 1000, QByteArray::number(passedOn).constData());

    {
        QFile file(raw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(rawBytes), rawBytes.size());
    }
    int turns = 0;
    server::cleanResponseFile(raw, cleaned, base::Turn([&] { ++turns; }));
    QFile file(cleaned);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), line + "\r\n"_ba);
    QCOMPARE(turns, 1);
}

void TestResponseCleaning::missingRawFileRaisesFileNotFound()
{
    QTemporaryDir dir;
    try {
        server::cleanResponseFile(dir.filePath(u"raw"_s), dir.filePath(u"cleaned"_s), base::Turn());
        QFAIL("cleaning a missing file returned");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), base::FailureCode::FileNotFound);
    }
}

QTEST_GUILESS_MAIN(TestResponseCleaning)
#include "test_responsecleaning.moc"
