#pragma once

#include <QString>

// The deletion-failure message of the start: one English text for every language,
// since it can only appear before the language has been loaded.
namespace i18n {

QString deletionFailureTitle();
QString deletionFailureMessage(const QString &rawPath, const QString &cleanedPath, int number,
                               const QString &description);

} // namespace i18n
