#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/Turn.h"
#include "settings/basRegistry.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace catalogue {

// One course of a course-list response.
struct Course {
    qint32 id = 0;
    QString name;

    friend bool operator==(const Course &, const Course &) = default;
};

// The courses of a cleaned course-list response, in the order of the response. A
// turn comes before each line, and each course is handed to onCourse as soon as it
// is read. Throws base::Failure when the file cannot be read.
QList<Course> ReadCourseList(const QString &cleanedPath, const base::Turn &turn,
                             const std::function<void(const Course &)> &onCourse = {});

// The stored transfer list, in list order, without a list control. A turn comes
// after each value read; each row is handed to onRow as soon as it is read. A stored
// value that is no row (no id, comma and name) is passed over, and handed to
// onUnreadable.
QList<Course> ReadTransferList(basRegistry::Store &store, const base::Turn &turn,
                               const std::function<void(const Course &)> &onRow = {},
                               const std::function<void(const QByteArray &value)> &onUnreadable = {});

// What an add to the transfer list came to.
enum class AddOutcome {
    Done,
    // The transfer list holds its 100 rows: the add ended there, the rows added
    // before it stay, and the owner is to be told.
    LimitReached,
};

// The course list of a county/region and the transfer list of at most 100 courses.
class CourseLists {
public:
    static constexpr int kTransferLimit = 100;

    CourseLists(basRegistry::Store &store, base::Turn turn, base::ListControl &lstCourses,
                base::ListControl &lstDevice);

    // Fills the course list from the cleaned response, row by row as the lines are
    // read; the courses listed.
    QList<Course> FillCourseList(const QString &cleanedPath);
    AddOutcome cmdAddClick();
    AddOutcome cmdAddAllClick();
    void cmdRemoveClick();
    void cmdRemoveAllClick();
    void LoadTransferList();
    // Replaces the stored transfer list. The failure of the store when the list did
    // not reach it whole.
    std::optional<base::Failure> SaveTransferList();

private:
    AddOutcome addCourses(bool allRows);
    bool inTransferList(qint32 id);

    basRegistry::Store &store_;
    base::Turn turn_;
    base::ListControl &lstCourses_;
    base::ListControl &lstDevice_;
};

} // namespace catalogue
