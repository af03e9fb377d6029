#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "settings/basRegistry.h"

#include <QList>
#include <QString>

namespace catalogue {

// The course list of a county/region and the transfer list of at most 100 courses.
class CourseLists {
public:
    static constexpr int kTransferLimit = 100;

    CourseLists(basRegistry::Store &store, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
                base::ListControl &lstCourses, base::ListControl &lstDevice);

    void FillCourseList(const QString &cleanedPath);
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
    bool isStored(const QList<QByteArray> &rows);
    void showStoreFailure();

    basRegistry::Store &store_;
    base::Session &session_;
    base::Turn turn_;
    base::MessageBoxes &messages_;
    base::ListControl &lstCourses_;
    base::ListControl &lstDevice_;
};

} // namespace catalogue
