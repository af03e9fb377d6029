/*
 * Joins the table rows picked for a language code into two-line statuses and words the size-limit
 * message.
 */
#include "ServerTexts.h"

namespace i18n {

using namespace Qt::Literals::StringLiterals;

QString connectingStatus(int code)
{
    return pick(kConnectingFirstLine, code) + u"\r\n"_s + pick(kConnectingSecondLine, code);
}

QString coursesDownloadedStatus(int code)
{
    return pick(kCoursesDownloadedFirstLine, code) + u"\r\n"_s + pick(kCoursesDownloadedSecondLine, code);
}

QString bodyTooLargeText(qint64 limitBytes)
{
    // Whole megabytes of 1000000 bytes, rounded down: 2500000 reads "2 MB", while 999999 stays
    // "999999 bytes".
    const QString limit = limitBytes >= 1000000 ? u"%1 MB"_s.arg(limitBytes / 1000000) : u"%1 bytes"_s.arg(limitBytes);
    return u"The course server sent more than %1, more than any of its answers holds, so the download was "
           u"stopped and nothing of it was kept."_s.arg(limit);
}

} // namespace i18n
