/*
 * Supplies the fallback title for message boxes and records messages in call order without
 * displaying them.
 */
#include "MessageBoxes.h"

namespace base {

QString applicationTitle()
{
    return QStringLiteral("Corvane Ride Rizeza");
}

void RecordingMessageBoxes::show(const QString &text, const QString &title, MessageIcon icon)
{
    shown.append({text, title.isEmpty() ? applicationTitle() : title, icon});
}

} // namespace base
