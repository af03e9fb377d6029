/*
 * Turns the catalogue's comma-separated bytes into ids and names, and formats transfer rows for
 * the store. An id field goes through readNumber, which yields a 64-bit number or nothing, and
 * inRangeOf then narrows it to the id type of the format. Bad input comes back as an empty
 * optional, so a caller can skip a row and carry on. Views point into the caller's bytes, which
 * must stay alive until the names are copied.
 */
#include "CatalogueParse.h"

#include <limits>

namespace catalogue {

namespace {

bool isBlank(char c)
{
    return c == ' ';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The comparison is made in 64 bits before narrowing, so an oversized id is refused instead of
// wrapping: 40000 gives nothing for qint16 but 40000 for qint32.
template <typename T> std::optional<T> inRangeOf(std::optional<qint64> value)
{
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        return std::nullopt;
    return T(*value);
}

} // namespace

std::optional<qint64> readNumber(QByteArrayView field)
{
    const QByteArrayView text = trimmedBlanks(field);
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }

    qint64 whole = 0;
    bool saturated = false;
    qsizetype digits = 0;
    for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
        // Refusing a digit once whole reaches a tenth of the ceiling keeps the multiplication from
        // overflowing. The loop still walks the remaining digits, so junk after them is noticed
        // below.
        if (whole >= kNumberCeiling / 10)
            saturated = true;
        else
            whole = whole * 10 + (text[at] - '0');
    }

    // Round half to even on the decimal digits, read as text so that no binary
    // fraction shifts a half.
    int roundUp = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const qsizetype fractionStart = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        const QByteArrayView fraction = text.sliced(fractionStart, at - fractionStart);
        digits += fraction.size();
        if (!fraction.isEmpty()) {
            const char first = fraction[0];
            bool moreAfterFirst = false;
            for (qsizetype i = 1; i < fraction.size(); ++i)
                moreAfterFirst = moreAfterFirst || fraction[i] != '0';
            // 2.5 stays 2 because 2 is even, 3.5 becomes 4, and 2.501 becomes 3 because a nonzero
            // digit follows the 5. The sign is applied later, so -2.5 gives -2.
            if (first > '5' || (first == '5' && (moreAfterFirst || whole % 2 == 1)))
                roundUp = 1;
        }
    }

    // Refuses text without a digit, such as an empty field, "+" or ".", and text with something
    // left over, such as "12a" or "1 2".
    if (digits == 0 || at != text.size())
        return std::nullopt;
    const qint64 magnitude = saturated ? kNumberCeiling : whole + roundUp;
    return negative ? -magnitude : magnitude;
}

QList<QByteArrayView> splitFields(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype comma = line.indexOf(',', from);
        if (comma < 0) {
            // An empty line or a trailing comma yields an empty last field, so the result has at
            // least one entry and callers may use first().
            fields.append(line.sliced(from));
            return fields;
        }
        fields.append(line.sliced(from, comma - from));
        from = comma + 1;
    }
}

CountryLine parseCountryLine(QByteArrayView line)
{
    const QList<QByteArrayView> fields = splitFields(line);
    CountryLine parsed;
    parsed.countryId = readNumber(fields.first());
    for (qsizetype i = 0; i < fields.size(); i += 2) {
        std::optional<IdName> pair;
        const bool hasName = i + 1 < fields.size();
        const std::optional<qint64> number = i == 0 ? parsed.countryId : readNumber(fields[i]);
        const std::optional<qint32> id = inRangeOf<qint32>(number);
        const bool idUsable = id && (i > 0 || (*id >= 1 && *id <= std::numeric_limits<qint16>::max()));
        if (hasName && idUsable)
            pair = IdName{*id, fields[i + 1].toByteArray()};
        // An unusable pair is appended empty to keep positions: pair 0 stays the country even when
        // unset, and countriesOf reads first() unchecked.
        parsed.pairs.append(pair);
    }
    return parsed;
}

QList<CountryEntry> countriesOf(const QList<QByteArray> &lines)
{
    QList<CountryLine> parsed;
    for (const QByteArray &line : lines)
        parsed.append(parseCountryLine(line));
    QList<CountryEntry> countries;
    for (const CountryLine &line : std::as_const(parsed)) {
        if (!line.pairs.first())
            continue;
        CountryEntry entry{*line.pairs.first(), {}};
        for (const CountryLine &other : std::as_const(parsed)) {
            // A countryId that did not read as a number compares unequal here, so its line lends
            // no regions.
            if (other.countryId != entry.country.id)
                continue;
            for (qsizetype pair = 1; pair < other.pairs.size(); ++pair) {
                if (other.pairs[pair])
                    entry.regions.append(*other.pairs[pair]);
            }
        }
        countries.append(entry);
    }
    return countries;
}

bool isRejectedCountryListHead(QByteArrayView firstLine)
{
    return firstLine.contains(QByteArrayView("Error")) || (firstLine.size() > 1 && firstLine.contains('<'));
}

std::optional<IdName> parseCourseLine(QByteArrayView line)
{
    const qsizetype comma = line.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const std::optional<qint16> id = inRangeOf<qint16>(readNumber(line.first(comma)));
    if (!id)
        return std::nullopt;
    const QByteArrayView rest = line.sliced(comma + 1);
    const qsizetype nextComma = rest.indexOf(',');
    // Further fields are dropped: "12, Links ,x" gives id 12 and the name "Links".
    const QByteArrayView name = nextComma < 0 ? rest : rest.first(nextComma);
    return IdName{*id, trimmedBlanks(name).toByteArray()};
}

std::optional<IdName> parseTransferRow(QByteArrayView value)
{
    const qsizetype comma = value.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const std::optional<qint32> id = inRangeOf<qint32>(readNumber(value.first(comma)));
    if (!id)
        return std::nullopt;
    const QByteArrayView rest = value.sliced(comma + 1);
    const qsizetype nextComma = rest.indexOf(',');
    return IdName{*id, (nextComma < 0 ? rest : rest.first(nextComma)).toByteArray()};
}

// The name is written unescaped, and parseTransferRow ends it at the next comma; names from
// parseCourseLine hold none.
QByteArray formatTransferRow(qint32 id, const QByteArray &name)
{
    return QByteArray::number(id) + ',' + name;
}

} // namespace catalogue
