/*
 * Moves courses from a downloaded list into the transfer list, and that list to and from the
 * store. Rows travel as id and name, as text in the controls and as Windows-1252 bytes in the
 * store. Turns run inside the loops and may change either list, so row numbers are checked again
 * after them.
 */
#include "CourseLists.h"

#include "CatalogueParse.h"
#include "LineReader.h"
#include "StoredList.h"

#include "base/Ansi.h"

#include <algorithm>

namespace catalogue {

using basRegistry::Root;

namespace {

const QByteArray kCoursePrefix = QByteArrayLiteral("Course");

} // namespace

CourseLists::CourseLists(basRegistry::Store &store, base::Turn turn, base::ListControl &lstCourses,
                         base::ListControl &lstDevice)
    : store_(store)
    , turn_(std::move(turn))
    , lstCourses_(lstCourses)
    , lstDevice_(lstDevice)
{
}

QList<Course> ReadCourseList(const QString &cleanedPath, const base::Turn &turn,
                             const std::function<void(const Course &)> &onCourse)
{
    QList<Course> courses;
    LineReader file(cleanedPath);
    while (!file.atEnd()) {
        turn();
        const std::optional<QByteArray> line = file.next();
        if (!line)
            break;
        // A line that does not parse as a course is skipped and the reading goes on.
        if (const std::optional<IdName> parsed = parseCourseLine(*line)) {
            courses.append({parsed->id, Ansi::toText(parsed->name)});
            if (onCourse)
                onCourse(courses.last());
        }
    }
    return courses;
}

QList<Course> CourseLists::FillCourseList(const QString &cleanedPath)
{
    lstCourses_.clear();
    return ReadCourseList(cleanedPath, turn_,
                          [this](const Course &course) { lstCourses_.append(course.name, course.id); });
}

// Every loop below gives turns, and a click handled in a turn may change either
// list; so each step re-reads the counts instead of trusting an earlier one.
bool CourseLists::inTransferList(qint32 id)
{
    for (int row = 0; row < lstDevice_.count(); ++row) {
        turn_();
        // The turn may have shortened the list, so the row is checked again before it is read.
        if (row < lstDevice_.count() && lstDevice_.itemData(row) == id)
            return true;
    }
    // A click in one of those turns may have moved rows behind the walk; the answer
    // comes from the list as it is now, with no turn before the append.
    for (int row = 0; row < lstDevice_.count(); ++row) {
        if (lstDevice_.itemData(row) == id)
            return true;
    }
    return false;
}

AddOutcome CourseLists::addCourses(bool allRows)
{
    for (int row = 0; row < lstCourses_.count(); ++row) {
        if (!allRows && !lstCourses_.isSelected(row))
            continue;
        turn_();
        if (row >= lstCourses_.count())
            break;
        // Name and id are copied now because the turns in inTransferList may change lstCourses.
        const QString name = lstCourses_.text(row);
        const qint32 id = lstCourses_.itemData(row);
        if (inTransferList(id))
            continue;
        // Tested after the duplicate check, so a full list still answers Done when every remaining
        // row is already in it.
        if (lstDevice_.count() >= kTransferLimit)
            return AddOutcome::LimitReached;
        lstDevice_.append(name, id);
    }
    return AddOutcome::Done;
}

AddOutcome CourseLists::cmdAddClick()
{
    return addCourses(false);
}

AddOutcome CourseLists::cmdAddAllClick()
{
    return addCourses(true);
}

void CourseLists::cmdRemoveClick()
{
    // Walks from the bottom up, so a removal does not shift the rows still to be visited.
    for (int row = lstDevice_.count() - 1; row >= 0; --row) {
        // Turns may have removed several rows: at row 7 with only 3 left, the walk goes on at row
        // 2.
        row = std::min(row, lstDevice_.count() - 1);
        if (row < 0)
            break;
        if (!lstDevice_.isSelected(row))
            continue;
        turn_();
        // The row may have gone or lost its selection during the turn, so both are tested again
        // right before the removal.
        if (row < lstDevice_.count() && lstDevice_.isSelected(row))
            lstDevice_.removeAt(row);
    }
}

void CourseLists::cmdRemoveAllClick()
{
    lstDevice_.clear();
}

QList<Course> ReadTransferList(basRegistry::Store &store, const base::Turn &turn,
                               const std::function<void(const Course &)> &onRow,
                               const std::function<void(const QByteArray &value)> &onUnreadable)
{
    QList<Course> rows;
    // One reading of the store for the whole list.
    const basRegistry::Batch batch(store);
    const QByteArray coursesKey = basRegistry::productSubkey(basRegistry::kCoursesSubkey);
    if (!basRegistry::KeyExists(store, Root::LocalMachine, coursesKey))
        return rows;
    // Values are numbered from 1 without gaps, and the first empty one ends the list: if Course3
    // is empty, Course4 is not read.
    for (int n = 1;; ++n) {
        const basRegistry::Value value
            = basRegistry::QueryValue(store, Root::LocalMachine, coursesKey, kCoursePrefix + QByteArray::number(n));
        turn();
        if (value.isEmpty())
            break;
        if (const std::optional<IdName> row = parseTransferRow(value.text())) {
            rows.append({row->id, Ansi::toText(row->name)});
            if (onRow)
                onRow(rows.last());
        } else if (onUnreadable) {
            // A row that does not parse is handed over as stored and does not end the walk.
            onUnreadable(value.text());
        }
    }
    return rows;
}

void CourseLists::LoadTransferList()
{
    // Rows are added to what lstDevice already holds; nothing is cleared here.
    ReadTransferList(store_, turn_, [this](const Course &row) { lstDevice_.append(row.name, row.id); });
}

std::optional<base::Failure> CourseLists::SaveTransferList()
{
    QList<QByteArray> rows;
    {
        // The whole replacement reaches the store file as one write; a reader during the
        // turns sees the rows saved so far all the same.
        const basRegistry::Batch batch(store_);
        // Without this, a shorter list would leave old rows behind: after saving 3 rows over 5,
        // Course4 and Course5 would be read back.
        basRegistry::DeleteKey(store_, Root::LocalMachine, basRegistry::kProductKey, basRegistry::kCoursesSubkey);
        const QByteArray coursesKey = basRegistry::productSubkey(basRegistry::kCoursesSubkey);
        for (int row = 0; row < lstDevice_.count(); ++row) {
            rows.append(formatTransferRow(lstDevice_.itemData(row), Ansi::toBytes(lstDevice_.text(row))));
            // Control rows count from 0 and stored values from 1, so row 0 becomes Course1, where
            // ReadTransferList starts.
            basRegistry::SetValue(store_, Root::LocalMachine, coursesKey, kCoursePrefix + QByteArray::number(row + 1),
                                  rows.last());
            turn_();
        }
    }
    // Compares the store with the rows just written, once the batch has ended.
    if (isStoredList(store_, basRegistry::productSubkey(basRegistry::kCoursesSubkey), kCoursePrefix, rows))
        return std::nullopt;
    // Reports the store's own last failure when it has one, otherwise 75 (Path/File access error).
    return store_.lastChangeFailure().value_or(base::Failure(
        base::FailureCode::PathFileAccess, base::Failure::classicDescription(base::FailureCode::PathFileAccess)));
}

} // namespace catalogue
