/*
 * Builds the query text of one server request. BuildQuery hashes the serial, its mirror image and
 * the secret into a digest, draws a random number and appends the fields in a fixed order. Text
 * values pass through encodeQueryValue, while integers go in directly because digits and a minus
 * sign need no encoding. The secret enters only the digest, not the query itself.
 */
#include "RequestQuery.h"

#include "base/Ansi.h"
#include "base/MD5Driver.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Reseeded from the clock at every call, so each request's number follows from
// the time it was made.
float drawRandomNumber()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::mt19937 generator(
        static_cast<std::mt19937::result_type>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    // 24 random bits: every value is exact in single precision and below 1.
    return float(generator() >> 8) / float(1 << 24);
}

bool staysUnencoded(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == ',';
}

} // namespace

QByteArray encodeQueryValue(QByteArrayView value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Where char is signed, a byte such as 0xE4 would be negative and index outside kHex; as
        // unsigned it gives %E4.
        const auto c = static_cast<unsigned char>(ch);
        if (staysUnencoded(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray randomNumberText(float value, const QLocale &locale)
{
    // The digits are always ASCII; only the decimal separator follows the locale.
    QByteArray text = QByteArray::number(double(value), 'g', 7);
    // With a decimal comma 0.5 becomes 0,5, and encodeQueryValue leaves that comma as it is.
    const QByteArray separator = Ansi::toBytes(locale.decimalPoint());
    if (!separator.isEmpty() && separator != "."_ba)
        text.replace('.', separator);
    return text;
}

QByteArray joinCourseIds(const QList<qint32> &ids)
{
    QByteArray joined;
    for (const qint32 id : ids)
        joined += QByteArray::number(id) + ',';
    // Cuts the comma after the last id; for an empty list there is nothing to cut and the result
    // stays empty.
    joined.chop(1);
    return joined;
}

QByteArray BuildQuery(const Request &request, const base::HandheldIdentity &handheld, qint16 intLanguage,
                      QByteArrayView requestSecret, const QLocale &locale)
{
    const QByteArray &serial = handheld.strSerialNumber;
    QByteArray reversed = serial;
    std::reverse(reversed.begin(), reversed.end());
    // Hashes the raw bytes, before any percent-encoding: serial AB1 contributes AB11BA, followed
    // by the secret.
    const QByteArray digest = MD5Driver::MD5Bytes(serial + reversed + requestSecret.toByteArray());
    const float random = drawRandomNumber();

    QByteArray query;
    query += "z="_ba + encodeQueryValue(digest);
    query += "&s="_ba + encodeQueryValue(serial);
    query += "&b="_ba + encodeQueryValue(randomNumberText(random, locale));
    query += "&c="_ba + QByteArray::number(request.intCountyId);
    query += "&gc="_ba + encodeQueryValue(request.strCourseIds);
    query += "&st="_ba + QByteArray::number(qint16(request.intRequestType));
    query += "&o="_ba + QByteArray::number(intLanguage);
    return query;
}

} // namespace server
