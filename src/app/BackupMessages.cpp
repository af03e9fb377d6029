/*
 * Turns the results of the backup and restore steps into the texts of the window: tooltip, box,
 * table cells, messages and status line. The functions keep no state and build each text from
 * their arguments alone. Whether the courses are known is tested first, and the record is read
 * only after that; otherwise unknownCourses supplies one sentence for both the tooltip and the
 * box. Small helpers format times, failures and courses, so the same item reads alike wherever it
 * appears.
 */
#include "BackupMessages.h"

#include "base/Ansi.h"

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

// The tooltip names this many courses; the menu entry lists them all.
constexpr qsizetype kCoursesInTip = 10;

using Outcome = update::HandheldCourses::Outcome;

QString numbered(const base::Failure &failure)
{
    return QString::number(failure.number()) + u' ' + failure.description();
}

// A course without a name shows its id alone, with no separator left hanging: id 12 named Oak with
// a one-space separator gives "12 Oak", without a name "12".
QString courseText(const device::RecordedCourse &course, const QString &separator)
{
    return course.name.isEmpty() ? QString::number(course.id) : QString::number(course.id) + separator + course.name;
}

// Why the courses are not known, in a sentence; empty when they are.
QString unknownCourses(const update::HandheldCourses &courses)
{
    switch (courses.outcome) {
    case Outcome::NoPair:
        return u"The handheld holds no course database (golf.db and golf.inf)."_s;
    case Outcome::Unreadable:
        // The failure is optional; without one the sentence stops after the colon.
        return u"The handheld's golf.inf or golf.db could not be read: "_s
            + (courses.failure ? numbered(*courses.failure) : QString());
    case Outcome::NotRecorded:
        return u"Which courses are on the handheld is not known: its golf.inf matches no update written from this PC."_s;
    case Outcome::Broken:
        return u"Which courses are on the handheld is not known: its golf.db does not match its golf.inf."_s;
    case Outcome::Recorded:
        break;
    }
    return {};
}

QString writtenText(const device::UpdateRecord &record)
{
    return u"written from this PC on "_s + localTime(record.written);
}

} // namespace

QString localTime(const QDateTime &time)
{
    // An invalid time, such as one that could not be determined, reads as a dash.
    return time.isValid() ? time.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s) : u"-"_s;
}

QString handheldCoursesTip(const update::HandheldCourses &courses)
{
    // The record is dereferenced below, so this test has to come first.
    if (!courses.known())
        return unknownCourses(courses);
    const device::UpdateRecord &record = *courses.record;
    QStringList names;
    for (qsizetype i = 0; i < record.courses.size() && i < kCoursesInTip; ++i)
        names.append(courseText(record.courses[i], u" "_s));
    QString tip = u"On the handheld, "_s + writtenText(record) + u":\n"_s + names.join(u"\n"_s);
    // The joined names are empty here, so these words fill the line after the colon.
    if (record.courses.isEmpty())
        tip += u"no courses"_s;
    // With 13 courses the loop has listed 10, and this line adds "and 3 more"; with exactly 10 it
    // is left out.
    if (record.courses.size() > kCoursesInTip)
        tip += u"\nand %1 more (Menu, Courses on the Handheld)"_s.arg(record.courses.size() - kCoursesInTip);
    return tip;
}

HandheldCoursesView handheldCoursesView(const base::HandheldIdentity &handheld, const update::HandheldCourses &courses)
{
    const QString serial = u"Handheld "_s + Ansi::toText(handheld.strSerialNumber).trimmed() + u": "_s;
    // The sentence becomes the heading and the rows stay empty.
    if (!courses.known())
        return {serial + unknownCourses(courses), {}};
    const device::UpdateRecord &record = *courses.record;
    HandheldCoursesView view;
    // Only a count of 1 takes the singular; an empty record reads "0 courses".
    const qsizetype count = record.courses.size();
    view.heading = serial + QString::number(count) + (count == 1 ? u" course "_s : u" courses "_s) + writtenText(record)
        + u" (golf.inf "_s + Ansi::toText(record.version) + u")."_s;
    for (const device::RecordedCourse &course : record.courses)
        view.rows.append(courseText(course, u"  "_s));
    return view;
}

QString copyTakenText(const update::KeptCopy &copy)
{
    return localTime(copy.taken);
}

QString copyStateText(const update::KeptCopy &copy)
{
    // A missing state is told apart from a damaged copy, so it is tested before whole().
    if (!copy.state)
        return u"cannot be read"_s;
    return copy.whole() ? u"whole"_s : u"damaged"_s;
}

QString copyCoursesText(const update::KeptCopy &copy)
{
    // The cell stays empty for a copy that is not whole, since the state column already tells why.
    if (!copy.whole())
        return {};
    // A whole copy can still lack a record; that differs from a record with no courses, which
    // reads "none" below.
    if (!copy.record)
        return u"not known: not written from this PC"_s;
    QStringList names;
    for (const device::RecordedCourse &course : copy.record->courses)
        names.append(courseText(course, u" "_s));
    return names.isEmpty() ? u"none"_s : names.join(u", "_s);
}

WindowMessage noCopiesMessage(const QString &backupsFolder)
{
    return {u"No earlier courses of this handheld are kept on this PC (in "_s + backupsFolder + u")."_s,
            {},
            base::MessageIcon::Information};
}

std::optional<WindowMessage> restoreFailureMessage(const update::RestoreOutcome &restore, int language)
{
    using R = update::RestoreOutcome::Outcome;
    // Ends the messages about an unusable copy; noCopiesMessage and the install's own message go
    // without it.
    const QString kept = u" The handheld keeps its courses."_s;
    switch (restore.outcome) {
    case R::NoCopy:
        return noCopiesMessage(restore.backupsFolder);
    case R::NoSuchCopy:
        return WindowMessage{u"That copy is no longer kept on this PC."_s + kept, {}, base::MessageIcon::Information};
    case R::CopyUnreadable:
        return WindowMessage{u"The copy kept in "_s + restore.copy + u" cannot be read: "_s
                                 + (restore.failure ? numbered(*restore.failure) : QString()) + u'.' + kept,
                             {},
                             base::MessageIcon::Critical};
    case R::CopyDamaged:
        return WindowMessage{u"The copy kept in "_s + restore.copy
                                 + u" is damaged: its golf.db does not match its golf.inf."_s + kept,
                             {},
                             base::MessageIcon::Critical};
    case R::InstallFailed:
        // The install's message is passed on as it is; without an install result there is no
        // message.
        return restore.install ? installFailureMessage(*restore.install, language) : std::nullopt;
    case R::Restored:
        break;
    }
    // Reached after a successful restore, which needs no message box.
    return std::nullopt;
}

QString restoreStatus(const update::RestoreOutcome &restore)
{
    if (!restore.restored())
        return u"The earlier courses were not put back on the handheld."_s;
    // The time is derived from restore.copy by copyTakenAt; if that gives an invalid time, the
    // text shows a dash.
    QString status
        = u"The courses kept on "_s + localTime(update::copyTakenAt(restore.copy)) + u" are back on the handheld."_s;
    // The pair it replaced was kept first: the same menu entry puts it back.
    if (restore.install && !restore.install->backupCopy.isEmpty())
        status += u" The courses it held are kept on this PC."_s;
    return status;
}

WindowMessage recordNotWrittenMessage(const QString &backupsFolder, const base::Failure &failure)
{
    return {u"The courses are on the handheld, but which ones could not be noted on this PC (in "_s + backupsFolder
                + u"): "_s + numbered(failure),
            {},
            base::MessageIcon::Information};
}

} // namespace app
