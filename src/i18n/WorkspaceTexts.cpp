/*
 * Builds the deletion-failure title and body from fixed English literals; the body takes in both
 * paths, then the error number after "1000/" and, on a line of its own, the description.
 */
#include "WorkspaceTexts.h"

namespace i18n {

using namespace Qt::Literals::StringLiterals;

QString deletionFailureTitle()
{
    return u"Corvane Ride Rizeza Golf"_s;
}

QString deletionFailureMessage(const QString &rawPath, const QString &cleanedPath, int number,
                               const QString &description)
{
    return u"An error has occured while trying to delete temporary files "_s + u"\r\n"_s + rawPath + u" and/or "_s
        + cleanedPath + u". "_s + u"\r\n"_s + u"Please delete these files by hand or contact Mirovex "_s + u"\r\n"_s
        + u"and quote error number 1000/"_s + QString::number(number) + u" : "_s + u"\r\n"_s + description;
}

} // namespace i18n
