/*
 * Joins the lines picked from two tables for one language code into the two-line connecting and
 * courses-downloaded status texts.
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

} // namespace i18n
