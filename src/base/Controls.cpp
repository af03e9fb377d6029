/*
 * Removes a list row and keeps the current index on its entry, or sets -1 when that entry goes.
 */
#include "Controls.h"

namespace base {

void MemoryList::removeAt(int row)
{
    rows.removeAt(row);
    if (current == row)
        current = -1;
    else if (current > row)
        --current;
}

} // namespace base
