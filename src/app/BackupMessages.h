#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "update/HandheldSteps.h"
#include "WindowSink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// What the window says of the courses on the handheld and of the copies kept on
// this PC. These texts are the window's own additions, in English in every
// language, as the About box is.
namespace app {

// A moment as the owner reads it: local time, to the minute.
QString localTime(const QDateTime &time);

// The tooltip of the transfer area after Connect: which courses the handheld holds.
QString handheldCoursesTip(const update::HandheldCourses &courses);

// The box of Menu > Courses on the Handheld: a heading and one row per course.
struct HandheldCoursesView {
    QString heading;
    QStringList rows;
};
HandheldCoursesView handheldCoursesView(const base::HandheldIdentity &handheld, const update::HandheldCourses &courses);

// The columns of a kept copy in the restore dialog.
QString copyTakenText(const update::KeptCopy &copy);
QString copyStateText(const update::KeptCopy &copy);
QString copyCoursesText(const update::KeptCopy &copy);

// Nothing to choose from.
WindowMessage noCopiesMessage(const QString &backupsFolder);
// The restore did not put the copy back; none when the install's own message says it.
std::optional<WindowMessage> restoreFailureMessage(const update::RestoreOutcome &restore, int language);
// The status label's text after a restore.
QString restoreStatus(const update::RestoreOutcome &restore);
// The courses of an update went onto the handheld but could not be noted on this PC.
WindowMessage recordNotWrittenMessage(const QString &backupsFolder, const base::Failure &failure);

} // namespace app
