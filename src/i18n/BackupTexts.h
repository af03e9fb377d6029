#pragma once

#include <QString>

// The menu entries of the main window for what is on the handheld and for its
// copies kept on this PC.
namespace i18n {

// Lists the courses on the handheld, as far as this PC wrote them.
QString handheldCoursesMenuCaption(int code);
// Puts an earlier pair, kept on this PC, back on the handheld.
QString restoreMenuCaption(int code);

} // namespace i18n
