/*
 * Checks how the text of downloaded lists becomes numbers, id and name pairs, and lines, down to
 * the exact result for odd input. Most tests are a table of rows and a function that runs once per
 * row and compares one parse result. The parsers take bytes and return an empty optional for a
 * field they refuse, so a refusal stays distinct from 0 or an empty name. The line reader tests go
 * through a real file in a temporary folder, since the reader opens a path itself. The tests share
 * no state, so their order does not matter.
 */
#include "CatalogueTestSupport.h"

#include "base/Failure.h"
#include "catalogue/CatalogueParse.h"
#include "catalogue/LineReader.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using catalogue::IdName;

// Lets the data tables hold these types as columns, so a row can expect a refusal (an empty
// optional) as well as a value.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<IdName>)

namespace {

// Returns the optional rather than a plain IdName because the test library checks that a value
// streamed into a row has exactly the type of its column. The id is 32 bits wide, as the transfer
// rows need; the narrower range of course lines is a rule of their parser.
std::optional<IdName> course(qint32 id, const QByteArray &name)
{
    return IdName{id, name};
}

} // namespace

class CatalogueParseTest : public QObject {
    Q_OBJECT

private slots:
    // The test library calls the function ending in _data first, then runs the one without the
    // ending once for each row it made. The row name is what a failure prints.
    void readsNumbers_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<std::optional<qint64>>("expected");

        const std::optional<qint64> none;
        QTest::newRow("digits") << "7"_ba << std::optional<qint64>(7);
        QTest::newRow("blanks around") << "  7  "_ba << std::optional<qint64>(7);
        QTest::newRow("leading zeros") << "007"_ba << std::optional<qint64>(7);
        QTest::newRow("plus") << "+7"_ba << std::optional<qint64>(7);
        QTest::newRow("minus") << "-7"_ba << std::optional<qint64>(-7);
        // Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding halves up
        // would turn 2.5 into 3 and change which id a line carries.
        QTest::newRow("half to even, down") << "2.5"_ba << std::optional<qint64>(2);
        QTest::newRow("half to even, up") << "3.5"_ba << std::optional<qint64>(4);
        QTest::newRow("zero point five") << "0.5"_ba << std::optional<qint64>(0);
        QTest::newRow("negative half down") << "-2.5"_ba << std::optional<qint64>(-2);
        QTest::newRow("negative half up") << "-3.5"_ba << std::optional<qint64>(-4);
        // A single digit beyond the half decides: 2.5000001 is above it and gives 3, while the
        // zeros in 2.5000 leave an exact half, which goes to the even 2.
        QTest::newRow("above half") << "2.5000001"_ba << std::optional<qint64>(3);
        QTest::newRow("trailing zeros of a half") << "2.5000"_ba << std::optional<qint64>(2);
        QTest::newRow("below half") << "2.4999999"_ba << std::optional<qint64>(2);
        QTest::newRow("point first") << ".7"_ba << std::optional<qint64>(1);
        QTest::newRow("point last") << "7."_ba << std::optional<qint64>(7);
        // Thirty digits do not fit 64 bits. The result stops at the ceiling instead of
        // overflowing, and the field still counts as a number, so a range check in a caller can
        // refuse it.
        QTest::newRow("huge saturates") << "123456789012345678901234567890"_ba
                                        << std::optional<qint64>(catalogue::kNumberCeiling);
        QTest::newRow("huge negative saturates")
            << "-123456789012345678901234567890"_ba << std::optional<qint64>(-catalogue::kNumberCeiling);
        // Without a digit there is no number. These rows keep an empty field from being read as 0,
        // which would be a valid course id.
        QTest::newRow("empty") << ""_ba << none;
        QTest::newRow("blanks only") << "   "_ba << none;
        QTest::newRow("sign only") << "-"_ba << none;
        QTest::newRow("point only") << "."_ba << none;
        QTest::newRow("word") << "Kent"_ba << none;
        // The whole field must be a number: 7a is not read as 7, nor 1e3 as 1000. Blanks are
        // accepted around the number but not inside it or after the sign.
        QTest::newRow("digits then letter") << "7a"_ba << none;
        QTest::newRow("exponent") << "1e3"_ba << none;
        QTest::newRow("hexadecimal") << "0x1F"_ba << none;
        QTest::newRow("blank inside") << "1 2"_ba << none;
        QTest::newRow("blank after sign") << "- 5"_ba << none;
        QTest::newRow("two points") << "1.2.3"_ba << none;
        // Only the space character counts as a blank here, so a general whitespace trim in the
        // parser would make this row fail.
        QTest::newRow("tab is not a blank") << "\t5"_ba << none;
        QTest::newRow("trailing sign") << "5-"_ba << none;
    }
    void readsNumbers()
    {
        QFETCH(QByteArray, field);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(catalogue::readNumber(field), expected);
    }

    void parsesCourseLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<IdName>>("expected");

        const std::optional<IdName> none;
        QTest::newRow("plain") << "12,Royal Oak"_ba << course(12, "Royal Oak");
        // Course lines trim the name as well as the id. Transfer rows and country lines keep the
        // blanks of their names, so the three parsers cannot simply share one way to split.
        QTest::newRow("blanks around both fields") << "  12 ,  Royal Oak  "_ba << course(12, "Royal Oak");
        QTest::newRow("third field ignored") << "12,Royal Oak,Kent"_ba << course(12, "Royal Oak");
        // The comma makes the difference: "12," is a course with an empty name, while "12" alone
        // is refused.
        QTest::newRow("empty name after comma") << "12,"_ba << course(12, "");
        QTest::newRow("negative id") << "-40,Links"_ba << course(-40, "Links");
        QTest::newRow("lowest id") << "-32768,Low"_ba << course(-32768, "Low");
        QTest::newRow("highest id") << "32767,High"_ba << course(32767, "High");
        QTest::newRow("fraction rounds to even") << "12.5,Half"_ba << course(12, "Half");
        // Rounding comes before the range check. -32768.5 goes to the even -32768 and is still in
        // range, while 32767.5 goes to 32768 and is refused.
        QTest::newRow("fraction rounds into range") << "-32768.5,Edge"_ba << course(-32768, "Edge");
        QTest::newRow("accented name kept as bytes") << "7,Golf de l'\xC9tang"_ba << course(7, "Golf de l'\xC9tang");
        QTest::newRow("word id") << "Club,Royal Oak"_ba << none;
        QTest::newRow("empty id") << ",Royal Oak"_ba << none;
        QTest::newRow("heading") << "Courses"_ba << none;
        QTest::newRow("number without comma") << "12"_ba << none;
        QTest::newRow("above 16-bit range") << "32768,Over"_ba << none;
        QTest::newRow("below 16-bit range") << "-32769,Under"_ba << none;
        // 70000 less 65536 is 4464, the id that cutting to 16 bits would give. The line must be
        // refused, or it would stand for another course.
        QTest::newRow("would wrap to 4464") << "70000,Wrap"_ba << none;
        QTest::newRow("fraction rounds out of range") << "32767.5,Edge"_ba << none;
        QTest::newRow("empty line") << ""_ba << none;
    }
    void parsesCourseLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<IdName>, expected);
        QCOMPARE(catalogue::parseCourseLine(line), expected);
    }

    void parsesTransferRows_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<IdName>>("expected");

        const std::optional<IdName> none;
        QTest::newRow("plain") << "17,Royal Oak"_ba << course(17, "Royal Oak");
        QTest::newRow("negative id") << "-5,Links"_ba << course(-5, "Links");
        QTest::newRow("digits-only name") << "123,456"_ba << course(123, "456");
        // Transfer rows take the full 32-bit range, unlike course lines, which stop at 32767.
        QTest::newRow("32-bit id") << "2147483647,Top"_ba << course(2147483647, "Top");
        // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has
        // no plain int literal.
        QTest::newRow("lowest 32-bit id") << "-2147483648,Bottom"_ba << course(-2147483647 - 1, "Bottom");
        QTest::newRow("empty name") << "5,"_ba << course(5, "");
        // The blank after the comma belongs to the name here; parseCourseLine would drop it.
        QTest::newRow("name as it stands") << "5, Old Course"_ba << course(5, " Old Course");
        QTest::newRow("second field only") << "5,Old,Extra"_ba << course(5, "Old");
        QTest::newRow("no comma") << "5"_ba << none;
        QTest::newRow("word id") << "abc,Name"_ba << none;
        QTest::newRow("empty id") << ",Name"_ba << none;
        QTest::newRow("above 32-bit range") << "2147483648,Over"_ba << none;
        QTest::newRow("empty") << ""_ba << none;
    }
    void parsesTransferRows()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<IdName>, expected);
        QCOMPARE(catalogue::parseTransferRow(value), expected);
    }

    void parsesCountryLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<qint64>>("countryId");
        // The first pair is the country itself, and the later ones are its regions in the order of
        // the line.
        QTest::addColumn<QList<std::optional<IdName>>>("pairs");

        using Pairs = QList<std::optional<IdName>>;
        const std::optional<IdName> none;
        QTest::newRow("country with two regions")
            << "44,England,101,Kent,102,Surrey"_ba << std::optional<qint64>(44)
            << Pairs{course(44, "England"), course(101, "Kent"), course(102, "Surrey")};
        QTest::newRow("country without regions")
            << "44,England"_ba << std::optional<qint64>(44) << Pairs{course(44, "England")};
        // A broken region leaves an empty pair in its place rather than vanishing, so the later
        // pairs keep their positions.
        QTest::newRow("region id without name")
            << "44,England,101"_ba << std::optional<qint64>(44) << Pairs{course(44, "England"), none};
        QTest::newRow("region id not a number") << "44,England,x,Kent,102,Surrey"_ba << std::optional<qint64>(44)
                                                << Pairs{course(44, "England"), none, course(102, "Surrey")};
        QTest::newRow("names keep their blanks") << "44, England ,101, Kent"_ba << std::optional<qint64>(44)
                                                 << Pairs{course(44, " England "), course(101, " Kent")};
        // An unreadable country id does not stop the parse: the regions after it are still
        // returned, and the caller has to decide by countryId whether to use them.
        QTest::newRow("country id not a number")
            << "UK,England,101,Kent"_ba << std::optional<qint64>() << Pairs{none, course(101, "Kent")};
        QTest::newRow("country id alone") << "44"_ba << std::optional<qint64>(44) << Pairs{none};
        // The number and the pair are judged apart. countryId keeps the 0 as read, but the country
        // pair is empty, because a country on offer needs an id from 1 to 32767.
        QTest::newRow("country id 0") << "0,Nowhere"_ba << std::optional<qint64>(0) << Pairs{none};
        QTest::newRow("negative country id") << "-3,Below"_ba << std::optional<qint64>(-3) << Pairs{none};
        QTest::newRow("country id past 16 bits")
            << "40000,Beyond,1,Region"_ba << std::optional<qint64>(40000) << Pairs{none, course(1, "Region")};
        // 3000000000 is above 2147483647, the highest 32-bit id, so this region is refused while
        // its country stays.
        QTest::newRow("region id past 32 bits")
            << "44,England,3000000000,Big"_ba << std::optional<qint64>(44) << Pairs{course(44, "England"), none};
        QTest::newRow("empty line") << ""_ba << std::optional<qint64>() << Pairs{none};
    }
    void parsesCountryLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<qint64>, countryId);
        QFETCH(QList<std::optional<IdName>>, pairs);
        const catalogue::CountryLine parsed = catalogue::parseCountryLine(line);
        QCOMPARE(parsed.countryId, countryId);
        QCOMPARE(parsed.pairs, pairs);
    }

    void judgesCountryListHead_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<bool>("rejected");

        QTest::newRow("country line") << "44,England,101,Kent"_ba << false;
        QTest::newRow("Error alone") << "Error"_ba << true;
        QTest::newRow("Error inside") << "An Error occurred"_ba << true;
        QTest::newRow("Error inside a word") << "xxErrorxx"_ba << true;
        // The search for Error respects letter case, so a list whose first line holds "error"
        // still passes.
        QTest::newRow("other letter case") << "error"_ba << false;
        QTest::newRow("capitals") << "ERROR"_ba << false;
        QTest::newRow("web page") << "<!DOCTYPE html>"_ba << true;
        QTest::newRow("angle inside") << "a<b"_ba << true;
        // An angle bracket by itself is let through, while one with text around or after it marks
        // the response as a web page.
        QTest::newRow("lone angle") << "<"_ba << false;
        QTest::newRow("empty") << ""_ba << false;
    }
    void judgesCountryListHead()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(bool, rejected);
        QCOMPARE(catalogue::isRejectedCountryListHead(firstLine), rejected);
    }

    void readsLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("lines");

        QTest::newRow("empty file") << ""_ba << QList<QByteArray>{};
        QTest::newRow("CR LF") << "a\r\nb\r\n"_ba << QList<QByteArray>{"a", "b"};
        QTest::newRow("lone LF and lone CR") << "a\nb\rc"_ba << QList<QByteArray>{"a", "b", "c"};
        QTest::newRow("empty lines kept") << "\r\n\r\na\r\n"_ba << QList<QByteArray>{"", "", "a"};
        QTest::newRow("LF CR is two ends") << "a\n\rb"_ba << QList<QByteArray>{"a", "", "b"};
        // The length is given because the content holds a zero byte, at which a plain C string
        // would end. The seven bytes are a, 0, ff, 80, CR, LF and b.
        QTest::newRow("zero and high bytes")
            << QByteArray("a\0\xff\x80\r\nb", 7) << QList<QByteArray>{QByteArray("a\0\xff\x80", 4), "b"};
        // 4095 letters and the CR fill 4096 bytes, so the LF comes as the first byte after them.
        // The reader has to remember the CR, or it would add an empty line before b.
        QTest::newRow("CR LF across the chunk edge")
            << QByteArray(4095, 'x') + "\r\nb" << QList<QByteArray>{QByteArray(4095, 'x'), "b"};
        // Here nothing follows the CR. It still ends the line, and no empty line may come after
        // it.
        QTest::newRow("CR at the chunk edge then end")
            << QByteArray(4095, 'x') + "\r" << QList<QByteArray>{QByteArray(4095, 'x')};
        QTest::newRow("line longer than a chunk")
            << QByteArray(20000, 'y') + "\r\nz" << QList<QByteArray>{QByteArray(20000, 'y'), "z"};
    }
    void readsLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"lines.mx"_s);
        QVERIFY(catalogue_test::writeFile(path, content));

        catalogue::LineReader reader(path);
        QList<QByteArray> read;
        // While atEnd() is false, next() has to deliver a line. The empty optional is kept for the
        // end, so an empty line and the end of the file cannot be confused.
        while (!reader.atEnd()) {
            const std::optional<QByteArray> line = reader.next();
            QVERIFY(line);
            read.append(*line);
        }
        QCOMPARE(read, lines);
        QCOMPARE(reader.next(), std::optional<QByteArray>());
    }

    void lineReaderFailsOnMissingFile()
    {
        QTemporaryDir dir;
        // The constructor opens the file and reports a missing one by throwing, so a reader that
        // exists has a file to read.
        try {
            catalogue::LineReader reader(dir.filePath(u"absent.mx"_s));
            QFAIL("a missing file opened");
        } catch (const base::Failure &failure) {
            QCOMPARE(failure.number(), base::FailureCode::FileNotFound);
        }
    }
};

QTEST_GUILESS_MAIN(CatalogueParseTest)
#include "test_catalogue_parse.moc"
