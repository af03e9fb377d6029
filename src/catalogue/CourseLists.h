#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "settings/basRegistry.h"

#include <QList>
#include <QString>

#include <functional>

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
// after each value read; each row is handed to onRow as soon as it is read.
QList<Course> ReadTransferList(basRegistry::Store &store, const base::Turn &turn,
                               const std::function<void(const Course &)> &onRow = {});

// The course list of a county/region and the transfer list of at most 100 courses.
class CourseLists {
public:
    static constexpr int kTransferLimit = 100;

    CourseLists(basRegistry::Store &store, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
                base::ListControl &lstCourses, base::ListControl &lstDevice);

    // Fills the course list from the cleaned response, row by row as the lines are
    // read; the courses listed.
    QList<Course> FillCourseList(const QString &cleanedPath);
    void cmdAddClick();
    void cmdAddAllClick();
    void cmdRemoveClick();
    void cmdRemoveAllClick();
    void LoadTransferList();
    // Replaces the stored transfer list; a list that does not reach the store is told
    // once, with the store-failure message.
    void SaveTransferList();

private:
    void addCourses(bool allRows);
    bool inTransferList(qint32 id);
    void showStoreFailure();

    basRegistry::Store &store_;
    base::Session &session_;
    base::Turn turn_;
    base::MessageBoxes &messages_;
    base::ListControl &lstCourses_;
    base::ListControl &lstDevice_;
};

} // namespace catalogue
