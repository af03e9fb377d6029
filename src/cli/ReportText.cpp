/*
 * Small conversions for the report: a caption is cut into trimmed lines, and texts become JSON
 * values.
 */
#include "ReportText.h"

namespace cli {

using namespace Qt::Literals::StringLiterals;

QStringList captionLines(const QString &caption)
{
    QStringList lines;
    // CRLF becomes LF before the split, so "A\r\n\r\n B" gives the two lines "A" and "B".
    for (const QString &line : QString(caption).replace(u"\r\n"_s, u"\n"_s).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

QJsonArray jsonList(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

QJsonValue jsonTextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace cli
