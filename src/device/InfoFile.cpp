#include "InfoFile.h"

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QByteArrayView kVersionKey = "version     ";
constexpr QByteArrayView kDigestKey = "md5sum      ";
constexpr QByteArrayView kLineEnd = "\r\n";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number of digits only, no sign, no blanks.
std::optional<int> plainNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

InfoFile InfoFile::parse(QByteArrayView content)
{
    InfoFile info;
    bool versionSeen = false;
    bool digestSeen = false;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype end = content.indexOf(kLineEnd, start);
        if (end < 0)
            break;
        const QByteArrayView line = content.sliced(start, end - start);
        if (!versionSeen && line.startsWith(kVersionKey)) {
            versionSeen = true;
            info.version = line.sliced(kVersionKey.size()).toByteArray();
        } else if (!digestSeen && line.startsWith(kDigestKey)) {
            digestSeen = true;
            const QByteArrayView value = line.sliced(kDigestKey.size());
            if (isInfoDigest(value))
                info.digest = value.toByteArray();
        }
        start = end + kLineEnd.size();
    }
    return info;
}

InfoFile InfoFile::of(const QDate &date, const QByteArray &digest)
{
    return InfoFile{infoVersionOfDate(date), digest};
}

QByteArray InfoFile::content() const
{
    return kVersionKey.toByteArray() + version + kLineEnd.toByteArray() + kDigestKey.toByteArray() + digest
        + kLineEnd.toByteArray();
}

QByteArray infoVersionOfDate(const QDate &date)
{
    const int year = ((date.year() % 100) + 100) % 100;
    return "1."_ba + QByteArray::number(year).rightJustified(2, '0') + '.' + QByteArray::number(date.month()) + '.'
        + QByteArray::number(date.day());
}

std::optional<QDate> dateOfInfoVersion(QByteArrayView version)
{
    const QList<QByteArray> fields = version.toByteArray().split('.');
    if (fields.size() != 4 || fields[0] != "1" || fields[1].size() != 2)
        return std::nullopt;
    const std::optional<int> year = plainNumber(fields[1]);
    const std::optional<int> month = plainNumber(fields[2]);
    const std::optional<int> day = plainNumber(fields[3]);
    if (!year || !month || !day)
        return std::nullopt;
    const QDate date(2000 + *year, *month, *day);
    // Only the very text written for the date names it: "1.08.02.5" does not.
    if (!date.isValid() || infoVersionOfDate(date) != version)
        return std::nullopt;
    return date;
}

bool isInfoDigest(QByteArrayView text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!(isDigit(c) || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace device
