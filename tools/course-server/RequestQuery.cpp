/*
 * Turns a request target into a typed request, or into the sentence for the first check that
 * fails. checkRequest splits and decodes the query, then tests in a fixed order: required fields,
 * digest, type, ids. Later steps lean on earlier ones, since fields.find(...)->second is used
 * without a test once the loop over kFields has shown that the names are there.
 */
#include "RequestQuery.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <map>

namespace {

// All seven must be present whatever the request type, even b and o, whose values are not read
// here.
constexpr std::array<std::string_view, 7> kFields = {"z", "s", "b", "c", "gc", "st", "o"};
// Eighteen digits always fit a 64-bit integer; anything longer is no id of ours.
constexpr std::size_t kMaxIdDigits = 18;

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// "+" stays a plus sign: the program encodes a blank as %20.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // Two digits must follow: "%41" becomes "A", while "%" or "%4" at the end fails.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        result += char(high * 16 + low);
        i += 2;
    }
    return result;
}

// Accepts "-12" and "007", which reads as 7; refuses an empty text, a lone "-", "+5" and blanks.
// The digit limit is applied after the sign is removed.
std::optional<std::int64_t> readId(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > kMaxIdDigits)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    return negative ? -value : value;
}

bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length instead of stopping at the first, so the
    // number of rounds does not depend on where the texts part.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

std::string requestDigest(std::string_view serial, std::string_view secret)
{
    QByteArray input(serial.data(), qsizetype(serial.size()));
    input.append(QByteArray(serial.data(), qsizetype(serial.size())));
    // Reverses just the second copy, so it has to come before the secret is appended: serial "AB1"
    // gives "AB11BA" and then the secret.
    std::reverse(input.begin() + qsizetype(serial.size()), input.end());
    input.append(secret.data(), qsizetype(secret.size()));
    return QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex().toStdString();
}

RequestCheck checkRequest(std::string_view target, std::string_view secret)
{
    const std::size_t question = target.find('?');
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    query = query.substr(0, query.find('#'));

    std::map<std::string, std::string, std::less<>> fields;
    while (!query.empty()) {
        // Splitting comes before decoding, so %26 and %3D inside a value stay part of it. Empty
        // pairs, as in "a=1&&b=2", are skipped.
        const std::size_t ampersand = query.find('&');
        const std::string_view pair = query.substr(0, ampersand);
        query = ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);
        if (pair.empty())
            continue;
        // The first "=" divides the pair; a name without one gets an empty value, and further ones
        // belong to the value.
        const std::size_t equals = pair.find('=');
        const auto name = percentDecoded(pair.substr(0, equals));
        const auto value
            = percentDecoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value)
            return {std::nullopt, "The request holds a broken percent escape."};
        if (!fields.emplace(*name, *value).second)
            return {std::nullopt, "The request holds a field more than once."};
    }
    for (const std::string_view name : kFields) {
        if (fields.find(name) == fields.end())
            return {std::nullopt, "The request has no field \"" + std::string(name) + "\"."};
    }

    if (!sameText(fields.find("z")->second, requestDigest(fields.find("s")->second, secret)))
        return {std::nullopt, "The request digest does not match the serial number."};

    const std::string &type = fields.find("st")->second;
    CourseRequest request;
    if (type == "1") {
        request.type = RequestType::CountryList;
    } else if (type == "2") {
        request.type = RequestType::CourseList;
        const auto region = readId(fields.find("c")->second);
        if (!region)
            return {std::nullopt, "The region id is not a whole number."};
        request.regionId = *region;
    } else if (type == "3") {
        request.type = RequestType::CourseDatabase;
        std::string_view ids = fields.find("gc")->second;
        if (ids.empty())
            return {std::nullopt, "The request names no course."};
        // "12,13" gives 12, then 13. An empty piece, as in "12,,13" or "12,", fails in readId.
        // Repeated ids are kept.
        for (;;) {
            const std::size_t comma = ids.find(',');
            const auto id = readId(ids.substr(0, comma));
            if (!id)
                return {std::nullopt, "A course id is not a whole number."};
            request.courseIds.push_back(*id);
            if (comma == std::string_view::npos)
                break;
            ids.remove_prefix(comma + 1);
        }
    } else {
        return {std::nullopt, "The request type is not 1, 2 or 3."};
    }
    return {request, {}};
}
