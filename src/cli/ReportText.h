#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// How corvane-update turns what the window's seams showed into its report.
namespace cli {

// A status caption as lines of plain text: its empty lines dropped.
QStringList captionLines(const QString &caption);
QJsonArray jsonList(const QStringList &texts);
// null for the empty text.
QJsonValue jsonTextOrNull(const QString &text);

} // namespace cli
