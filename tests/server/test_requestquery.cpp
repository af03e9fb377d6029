#include "base/Ansi.h"
#include "base/MD5Driver.h"
#include "server/RequestQuery.h"

#include <QTest>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kSecret = "k7d2m9q4x1v8r3t6w0z5b2n7p4s9c1h6f3j"_ba;

// Splits the query as sent, without decoding. This gives the true fields only as long as an
// ampersand inside a value is encoded.
QList<QByteArray> fieldsOf(const QByteArray &query)
{
    return query.split('&');
}

// Cuts at the first equals sign, so later ones stay in the value. The result is still
// percent-encoded.
QByteArray valueOf(const QByteArray &field)
{
    return field.mid(field.indexOf('=') + 1);
}

} // namespace

class TestRequestQuery : public QObject {
    Q_OBJECT
private slots:
    void fieldsInOrder_data();
    void fieldsInOrder();
    void digestCoversSerialReversedAndSecret_data();
    void digestCoversSerialReversedAndSecret();
    void hostileSerialCannotChangeTheRequest();
    void randomNumberText_data();
    void randomNumberText();
    void randomNumberFollowsTheLocale();
    void courseIdsJoined_data();
    void courseIdsJoined();
};

void TestRequestQuery::fieldsInOrder_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("countyId");
    QTest::addColumn<QByteArray>("courseIds");
    QTest::addColumn<QByteArray>("expectedRest"); // from "&c=" on

    QTest::newRow("first country list") << QByteArray() << 0 << 1 << 0 << QByteArray() << "&c=0&gc=&st=1&o=0"_ba;
    QTest::newRow("course list") << "AB12"_ba << 3 << 2 << 1204 << QByteArray() << "&c=1204&gc=&st=2&o=3"_ba;
    QTest::newRow("three courses, commas kept") << "AB12"_ba << 1 << 3 << 7 << "12,-4,30001"_ba
                                                << "&c=7&gc=12,-4,30001&st=3&o=1"_ba;
    QTest::newRow("language 6 sent as 6") << "AB12"_ba << 6 << 1 << 0 << QByteArray() << "&c=0&gc=&st=1&o=6"_ba;
    // The lowest value a qint16 holds, so sign and range both survive into the text.
    QTest::newRow("negative county") << "AB12"_ba << 0 << 2 << -32768 << QByteArray() << "&c=-32768&gc=&st=2&o=0"_ba;
}

void TestRequestQuery::fieldsInOrder()
{
    QFETCH(QByteArray, serial);
    QFETCH(int, language);
    QFETCH(int, requestType);
    QFETCH(int, countyId);
    QFETCH(QByteArray, courseIds);
    QFETCH(QByteArray, expectedRest);

    base::HandheldIdentity handheld;
    handheld.strSerialNumber = serial;
    const server::Request request{server::RequestType(requestType), qint16(countyId), courseIds};
    const QByteArray query = server::BuildQuery(request, handheld, qint16(language), kSecret, QLocale::c());

    const QList<QByteArray> fields = fieldsOf(query);
    QCOMPARE(fields.size(), 7);
    const QList<QByteArray> names = {"z=", "s=", "b=", "c=", "gc=", "st=", "o="};
    for (int i = 0; i < 7; ++i)
        QVERIFY2(fields[i].startsWith(names[i]), fields[i].constData());
    QVERIFY(!query.startsWith('?'));
    QCOMPARE(valueOf(fields[1]), serial);
    const QByteArray digest = valueOf(fields[0]);
    QCOMPARE(digest.size(), 32);
    for (const char c : digest)
        QVERIFY((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    QVERIFY(query.endsWith(expectedRest));
}

void TestRequestQuery::digestCoversSerialReversedAndSecret_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("digestInput");
    QTest::newRow("empty serial: the secret alone") << QByteArray() << kSecret;
    // The digest input is the serial, the serial backwards and then the secret: "AB12", "21BA",
    // secret.
    QTest::newRow("AB12") << "AB12"_ba
                          << "AB1221BA"_ba + kSecret;
    // The bytes enter the digest as held. Hashing the percent-encoded form, or reversing that
    // form, would give another value.
    QTest::newRow("raw bytes of a hostile serial") << "a&b #\r\n"_ba
                                                   << "a&b #\r\n\n\r# b&a"_ba + kSecret;
}

void TestRequestQuery::digestCoversSerialReversedAndSecret()
{
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, digestInput);
    base::HandheldIdentity handheld;
    handheld.strSerialNumber = serial;
    const QByteArray query = server::BuildQuery({server::RequestType::CountryList}, handheld, 0, kSecret);
    QCOMPARE(query.left(2 + 32), "z="_ba + MD5Driver::MD5Bytes(digestInput));
}

void TestRequestQuery::hostileSerialCannotChangeTheRequest()
{
    base::HandheldIdentity handheld;
    handheld.strSerialNumber = "a&b#c%d e\r\n"_ba;
    const QByteArray query
        = server::BuildQuery({server::RequestType::CourseDatabase, 5, "1,2"_ba}, handheld, 0, kSecret, QLocale::c());

    QCOMPARE(fieldsOf(query).size(), 7);
    QVERIFY(!query.contains('#'));
    QVERIFY(!query.contains(' '));
    QVERIFY(!query.contains('\r'));
    QVERIFY(!query.contains('\n'));
    QCOMPARE(valueOf(fieldsOf(query)[1]), "a%26b%23c%25d%20e%0D%0A"_ba);

    // A standard query parser reads back the serial as it was held.
    const QUrlQuery parsed(Ansi::toText(query));
    QCOMPARE(parsed.queryItems(QUrl::FullyDecoded).size(), 7);
    QCOMPARE(parsed.queryItemValue(u"s"_s, QUrl::FullyDecoded), u"a&b#c%d e\r\n"_s);
    QCOMPARE(parsed.queryItemValue(u"gc"_s, QUrl::FullyDecoded), u"1,2"_s);
}

void TestRequestQuery::randomNumberText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("quarter") << 0.25f << "0.25"_ba;
    QTest::newRow("zero") << 0.0f << "0"_ba;
    // The eighth digit rounds the seventh up: 0.12345679 becomes 0.1234568.
    QTest::newRow("seven significant digits") << 0.123456789f << "0.1234568"_ba;
    // This is 1 minus 2 to the power -24, about 0.99999994. Seven digits keep it below one,
    // whereas six would round it to 1, outside the half-open range checked below.
    QTest::newRow("largest below one") << (1.0f - 1.0f / 16777216.0f) << "0.9999999"_ba;
    QTest::newRow("tenth, no float noise") << 0.1f << "0.1"_ba;
}

void TestRequestQuery::randomNumberText()
{
    QFETCH(float, value);
    QFETCH(QByteArray, text);
    QCOMPARE(server::randomNumberText(value, QLocale::c()), text);
}

void TestRequestQuery::randomNumberFollowsTheLocale()
{
    const QLocale french(QLocale::French, QLocale::France);
    QCOMPARE(server::randomNumberText(0.25f, french), "0,25"_ba);

    const QByteArray query = server::BuildQuery({server::RequestType::CountryList}, {}, 0, kSecret, french);
    const QByteArray random = valueOf(fieldsOf(query)[2]);
    QVERIFY2(!random.contains('.'), random.constData());
    bool ok = false;
    const double value = french.toDouble(Ansi::toText(random), &ok);
    QVERIFY2(ok, random.constData());
    QVERIFY(value >= 0.0 && value < 1.0);
}

// The course ids as the window and the command line send them: in list order, ","
// between them and none after the last.
void TestRequestQuery::courseIdsJoined_data()
{
    QTest::addColumn<QList<qint32>>("ids");
    QTest::addColumn<QByteArray>("joined");
    QTest::newRow("three") << QList<qint32>{17, 204, 5} << "17,204,5"_ba;
    QTest::newRow("one") << QList<qint32>{1001} << "1001"_ba;
    QTest::newRow("none") << QList<qint32>{} << QByteArray();
    QTest::newRow("negative and 32-bit") << QList<qint32>{-7, 2147483647} << "-7,2147483647"_ba;
}

void TestRequestQuery::courseIdsJoined()
{
    QFETCH(QList<qint32>, ids);
    QFETCH(QByteArray, joined);
    QCOMPARE(server::joinCourseIds(ids), joined);
}

QTEST_GUILESS_MAIN(TestRequestQuery)
#include "test_requestquery.moc"
