/*
 * Holds the fixed title used for message boxes without their own.
 */
#include "MessageBoxes.h"

namespace base {

QString applicationTitle()
{
    return QStringLiteral("Corvane Ride Rizeza");
}

} // namespace base
