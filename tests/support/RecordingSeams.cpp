/*
 * Records message boxes instead of showing them, and keeps a list's current index on the same row
 * when another row is removed.
 */
#include "RecordingSeams.h"

namespace base {

void RecordingMessageBoxes::show(const QString &text, const QString &title, MessageIcon icon)
{
    const ShownMessage message{text, title.isEmpty() ? applicationTitle() : title, icon};
    if (onShow)
        onShow(message);
    shown.append(message);
}

void MemoryList::removeAt(int row)
{
    rows.removeAt(row);
    if (current == row)
        current = -1;
    else if (current > row)
        --current;
}

} // namespace base
