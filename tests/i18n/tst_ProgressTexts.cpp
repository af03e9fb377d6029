/*
 * Compares the whole line that progressText builds from a step, an amount, a total and a language
 * code with the expected string of each row. The total picks the form of the line: above 0 it
 * gives a percentage, while -1 and 0 give an amount in bytes or a larger unit. The rows share no
 * state, as each is a single call.
 */
#include "i18n/ProgressTexts.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using base::ProgressStep;

Q_DECLARE_METATYPE(base::ProgressStep)

// The line beside the progress bar: each step by its name in the four languages of
// the dialog, the share done rounded down when the total is known, the amount in the
// language's own units when it is not.
class tst_ProgressTexts : public QObject {
    Q_OBJECT
private slots:
    void progressText_data();
    void progressText();
};

void tst_ProgressTexts::progressText_data()
{
    QTest::addColumn<ProgressStep>("step");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");

    const auto download = ProgressStep::Download;
    const auto write = ProgressStep::WriteToHandheld;
    const auto readBack = ProgressStep::ReadBack;
    const auto backup = ProgressStep::Backup;
    QTest::newRow("English download") << download << 420LL << 1000LL << 0 << u"Downloading: 42%"_s;
    QTest::newRow("English write") << write << 1LL << 2LL << 0 << u"Writing to the handheld: 50%"_s;
    QTest::newRow("English read-back") << readBack << 3LL << 4LL << 0 << u"Checking the handheld's copy: 75%"_s;
    QTest::newRow("English backup") << backup << 0LL << 10LL << 0 << u"Keeping a copy on this PC: 0%"_s;
    // Marks differ as well as words: French has a gap before the colon and the percent sign,
    // Finnish and Swedish only before the percent sign.
    QTest::newRow("French write") << write << 10LL << 10LL << 1 << u"Écriture sur l'appareil : 100 %"_s;
    // 1 of 3 is 33.3 percent, shown as 33.
    QTest::newRow("French backup") << backup << 1LL << 3LL << 1 << u"Sauvegarde sur ce PC : 33 %"_s;
    QTest::newRow("Finnish read-back") << readBack << 1LL << 4LL << 3 << u"Tarkistetaan kopio: 25 %"_s;
    QTest::newRow("Finnish download") << download << 5LL << 10LL << 3 << u"Ladataan: 50 %"_s;
    QTest::newRow("Swedish write") << write << 9LL << 10LL << 4 << u"Skriver till enheten: 90 %"_s;
    QTest::newRow("Swedish backup") << backup << 2LL << 4LL << 4 << u"Säkerhetskopierar: 50 %"_s;
    QTest::newRow("German is English") << download << 1LL << 2LL << 8 << u"Downloading: 50%"_s;
    QTest::newRow("unknown code is English") << write << 1LL << 2LL << 99 << u"Writing to the handheld: 50%"_s;

    // 100 only when all of it is there; a count beyond the total shows 100, one
    // below 0 shows 0.
    QTest::newRow("one byte short") << download << 999LL << 1000LL << 0 << u"Downloading: 99%"_s;
    QTest::newRow("beyond the total") << download << 1200LL << 1000LL << 0 << u"Downloading: 100%"_s;
    QTest::newRow("below nothing") << download << -5LL << 1000LL << 0 << u"Downloading: 0%"_s;
    // Both counts are past the range of a signed 32-bit number, so this row fails if the share is
    // worked out in 32 bits.
    QTest::newRow("a large database") << write << 3'000'000'000LL << 4'000'000'000LL << 0
                                      << u"Writing to the handheld: 75%"_s;

    // No total: what has come so far.
    QTest::newRow("English, bytes") << download << 512LL << -1LL << 0 << u"Downloading: 512 bytes"_s;
    // Units go by thousands and keep one decimal: 123456 bytes are 123.456 kB, rounded to 123.5.
    // The French, Finnish and Swedish rows have a comma instead of the point.
    QTest::newRow("English, kilobytes") << download << 123456LL << -1LL << 0 << u"Downloading: 123.5 kB"_s;
    QTest::newRow("French, megabytes") << download << 1234567LL << -1LL << 1 << u"Téléchargement : 1,2 Mo"_s;
    QTest::newRow("Finnish, kilobytes") << download << 123456LL << -1LL << 3 << u"Ladataan: 123,5 kt"_s;
    QTest::newRow("Swedish, kilobytes") << download << 123456LL << -1LL << 4 << u"Hämtar: 123,5 kB"_s;
    // A total of 0 gives no share to work out, and the form by amount avoids dividing by it.
    QTest::newRow("an empty total is no total") << download << 0LL << 0LL << 0 << u"Downloading: 0 bytes"_s;
}

void tst_ProgressTexts::progressText()
{
    QFETCH(ProgressStep, step);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, language);
    QFETCH(QString, text);
    QCOMPARE(i18n::progressText(step, done, total, language), text);
}

// The function under test needs no application object, so none is made.
QTEST_APPLESS_MAIN(tst_ProgressTexts)
#include "tst_ProgressTexts.moc"
