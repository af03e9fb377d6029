#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace SetIconMod {

// The icon of the program's own resources by name ("AAA": 16, 32 and 48 pixels).
QIcon programIcon(const QString &resourceName);

// Sets the window's icon; with alsoApplication set, also on its top-level owner and
// as the application's icon, which the task bar shows.
void SetIcon(QWidget *window, const QString &resourceName, bool alsoApplication);

} // namespace SetIconMod
