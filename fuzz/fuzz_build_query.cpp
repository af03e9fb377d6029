// The request query with any serial number and course-id list: a well-formed URL,
// exactly the seven fields in order, each value read back as it was held, and
// every query accepted by the reference server's own reader.

#include "base/Ansi.h"
#include "base/HandheldIdentity.h"
#include "base/MD5Driver.h"
#include "course-server/RequestQuery.h"
#include "FuzzCheck.h"
#include "server/RequestQuery.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QUrl>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace {

// The macro must expand to a string literal, which joins the suffixed one to form a single
// QByteArray. It has to bring the "?" itself, since the query is appended directly.
const QByteArray kEndpoint = CORVANE_ENDPOINT_URL ""_ba;
const QByteArray kSecret = CORVANE_REQUEST_SECRET ""_ba;

const QList<QLocale> &locales()
{
    // The locales differ in their decimal point, a full stop in C and a comma in German, which
    // matters for the random number in the query.
    static const QList<QLocale> all
        = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France),
           QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran)};
    return all;
}

QByteArray bytesFrom(const std::string &text)
{
    // The explicit length keeps zero bytes inside the text.
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool isLowerHex(const QByteArray &text)
{
    // True for an empty text too, so the caller checks the length as well.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Course ids as the server reads them: whole numbers of up to 18 digits between commas.
bool readsAsCourseIds(const QByteArray &ids, std::vector<std::int64_t> &out)
{
    if (ids.isEmpty())
        return false;
    for (const QByteArray &field : ids.split(',')) {
        // One leading minus is allowed: "-5" passes, while "-", "--5" and the empty field in
        // "1,,2" do not.
        const QByteArray digits = field.startsWith('-') ? field.mid(1) : field;
        if (digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // Eighteen digits fit in 64 bits, so the conversion cannot overflow. Ids read before a bad
        // field stay in out, which is therefore meaningful only when the result is true.
        out.push_back(field.toLongLong());
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The order of the Consume calls decides which bytes feed which value, so changing it gives
    // saved inputs another meaning.
    FuzzedDataProvider input(data, size);
    base::HandheldIdentity handheld;
    server::Request request;
    const qint16 language = input.ConsumeIntegral<qint16>();
    request.intCountyId = input.ConsumeIntegral<qint16>();
    // Mostly the three real request types, sometimes any number.
    const auto typeChoice = input.ConsumeIntegral<std::uint8_t>();
    // Choices 0 to 239 spread evenly over types 1 to 3, for example 4 gives 1 + 4 % 3 = 2. The
    // other 16 of 256 take a free number, which may still be 1 to 3.
    request.intRequestType
        = server::RequestType(typeChoice < 240 ? qint16(1 + typeChoice % 3) : input.ConsumeIntegral<qint16>());
    const QLocale &locale = locales()[input.ConsumeIntegralInRange<qsizetype>(0, locales().size() - 1)];
    handheld.strSerialNumber = bytesFrom(input.ConsumeRandomLengthString(512));
    // Takes whatever is left, so it has to come last.
    request.strCourseIds = bytesFrom(input.ConsumeRemainingBytesAsString());

    const QByteArray query = server::BuildQuery(request, handheld, language, kSecret, locale);

    // A raw "#" would start the fragment and cut the query short.
    FUZZ_CHECK(std::all_of(query.begin(), query.end(), [](char c) { return c > ' ' && c < 0x7f && c != '#'; }));
    // StrictMode refuses a malformed URL, where the tolerant mode would repair it and hide the
    // mistake.
    const QUrl url = QUrl::fromEncoded(kEndpoint + query, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.query(QUrl::FullyEncoded) == Ansi::toText(query));

    const QList<QByteArray> fields = query.split('&');
    // An "&" left unencoded in a serial or id list would show up here as an extra field. The count
    // also keeps the index into kNames in range.
    FUZZ_CHECK(fields.size() == 7);
    static const QList<QByteArray> kNames = {"z"_ba, "s"_ba, "b"_ba, "c"_ba, "gc"_ba, "st"_ba, "o"_ba};
    QList<QByteArray> values;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        FUZZ_CHECK(fields[i].count('=') == 1);
        FUZZ_CHECK(fields[i].startsWith(kNames[i] + '='));
        // Skips the name and its "=": for "gc=5" that is three characters, leaving "5".
        values.append(QByteArray::fromPercentEncoding(fields[i].mid(kNames[i].size() + 1)));
    }

    QByteArray reversed = handheld.strSerialNumber;
    std::reverse(reversed.begin(), reversed.end());
    FUZZ_CHECK(values[0].size() == 32 && isLowerHex(values[0]));
    // For a serial of "12" the digest is taken over "12", "21" and the secret, on the held bytes
    // and not their percent-encoded form.
    FUZZ_CHECK(values[0] == MD5Driver::MD5Bytes(handheld.strSerialNumber + reversed + kSecret));
    FUZZ_CHECK(values[1] == handheld.strSerialNumber);
    QByteArray random = values[2];
    random.replace(Ansi::toBytes(locale.decimalPoint()), "."_ba);
    bool isNumber = false;
    const double number = random.toDouble(&isNumber);
    FUZZ_CHECK(isNumber && number >= 0.0 && number < 1.0);
    FUZZ_CHECK(values[3] == QByteArray::number(request.intCountyId));
    // Checked for each request type, so the ids are expected in the query even when the type does
    // not use them.
    FUZZ_CHECK(values[4] == request.strCourseIds);
    FUZZ_CHECK(values[5] == QByteArray::number(qint16(request.intRequestType)));
    FUZZ_CHECK(values[6] == QByteArray::number(language));

    // The receiving side: the digest it checks proves that it decoded the serial
    // as it was held; only what the request itself asks for can be refused.
    const QByteArray target = QUrl::fromEncoded(kEndpoint).path(QUrl::FullyEncoded).toLatin1() + '?' + query;
    // Unqualified names from here on belong to the reference server, and those under server:: to
    // the program.
    const RequestCheck check = checkRequest(std::string_view(target.constData(), size_t(target.size())),
                                            std::string_view(kSecret.constData(), size_t(kSecret.size())));
    std::vector<std::int64_t> ids;
    switch (qint16(request.intRequestType)) {
    case 1:
        FUZZ_CHECK(check.request && check.request->type == RequestType::CountryList);
        break;
    case 2:
        FUZZ_CHECK(check.request && check.request->type == RequestType::CourseList);
        FUZZ_CHECK(check.request->regionId == request.intCountyId);
        break;
    case 3:
        // The local reader predicts the verdict: ids it accepts must arrive equal and in the same
        // order, and a list it rejects must be refused.
        if (readsAsCourseIds(request.strCourseIds, ids)) {
            FUZZ_CHECK(check.request && check.request->type == RequestType::CourseDatabase);
            FUZZ_CHECK(check.request->courseIds == ids);
        } else {
            FUZZ_CHECK(!check.request);
            // The local reader does not tell an empty list from a malformed one, so either message
            // will do.
            FUZZ_CHECK(check.problem == "A course id is not a whole number."
                       || check.problem == "The request names no course.");
        }
        break;
    default:
        FUZZ_CHECK(!check.request && check.problem == "The request type is not 1, 2 or 3.");
        break;
    }
    return 0;
}
