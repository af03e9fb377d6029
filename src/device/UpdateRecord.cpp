/*
 * Turns an update's record into keyed text lines and back. content() writes the time, version and
 * digest, then one line per course; parse() splits at the line ends and accepts the lines in any
 * order. Both directions share the key constants and the time stamp format, so a change to either
 * makes records already on disk unreadable.
 */
#include "UpdateRecord.h"

#include "base/Ansi.h"
#include "device/InfoFile.h"

#include <QTimeZone>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QByteArrayView kWrittenKey = "written     ";
constexpr QByteArrayView kVersionKey = "version     ";
constexpr QByteArrayView kDigestKey = "md5sum      ";
constexpr QByteArrayView kCourseKey = "course      ";
constexpr QByteArrayView kLineEnd = "\r\n";
const QString kStampFormat = u"yyyyMMdd'T'HHmmsszzz'Z'"_s;

QByteArray line(QByteArrayView key, QByteArrayView value)
{
    return key.toByteArray() + value.toByteArray() + kLineEnd.toByteArray();
}

// A line holds no line break: a name that came with one (an edited store) keeps its
// words on one line.
QByteArray oneLine(const QString &text)
{
    QByteArray bytes = Ansi::toBytes(text);
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

// Splits at the first comma, so a name may hold commas itself: "7,North, Old" gives id 7 and the
// name "North, Old". Without a comma the name is empty.
std::optional<RecordedCourse> courseOf(QByteArrayView value)
{
    const qsizetype comma = value.indexOf(',');
    const QByteArrayView id = comma < 0 ? value : value.first(comma);
    bool ok = false;
    const int number = id.toByteArray().toInt(&ok);
    // toInt() alone would also take a plus sign and surrounding spaces, which content() never
    // writes.
    if (!ok || id.startsWith('+') || id.trimmed().size() != id.size())
        return std::nullopt;
    return RecordedCourse{number, comma < 0 ? QString() : Ansi::toText(value.sliced(comma + 1))};
}

} // namespace

QString timeStamp(const QDateTime &utc)
{
    return utc.toUTC().toString(kStampFormat);
}

QDateTime timeOfStamp(QStringView text)
{
    QDateTime time = QDateTime::fromString(text.toString(), kStampFormat);
    if (!time.isValid())
        return {};
    // The quoted Z in the format is plain text to Qt, so the parsed time counts as local. This
    // relabels the same clock reading as UTC; toUTC() would shift it.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

QByteArray UpdateRecord::content() const
{
    QByteArray text = line(kWrittenKey, timeStamp(written).toLatin1());
    text += line(kVersionKey, version);
    text += line(kDigestKey, digest);
    for (const RecordedCourse &course : courses)
        text += line(kCourseKey, QByteArray::number(course.id) + ',' + oneLine(course.name));
    return text;
}

std::optional<UpdateRecord> UpdateRecord::parse(QByteArrayView content)
{
    UpdateRecord record;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype end = content.indexOf(kLineEnd, start);
        // A line that is not ended was cut: it counts for nothing.
        if (end < 0)
            break;
        const QByteArrayView text = content.sliced(start, end - start);
        start = end + kLineEnd.size();
        // The first usable line of a key wins. An unreadable time or digest leaves its field
        // empty, so a later line can still fill it.
        if (text.startsWith(kWrittenKey) && !record.written.isValid())
            record.written = timeOfStamp(QString::fromLatin1(text.sliced(kWrittenKey.size())));
        else if (text.startsWith(kVersionKey) && record.version.isEmpty())
            record.version = text.sliced(kVersionKey.size()).toByteArray();
        else if (text.startsWith(kDigestKey) && record.digest.isEmpty() && isInfoDigest(text.sliced(kDigestKey.size())))
            record.digest = text.sliced(kDigestKey.size()).toByteArray();
        else if (text.startsWith(kCourseKey)) {
            if (const std::optional<RecordedCourse> course = courseOf(text.sliced(kCourseKey.size())))
                record.courses.append(*course);
        }
    }
    // A missing version or an empty course list still makes a record.
    if (!record.written.isValid() || record.digest.isEmpty())
        return std::nullopt;
    return record;
}

} // namespace device
