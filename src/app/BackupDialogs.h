#pragma once

#include "update/HandheldSteps.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QTreeWidget;

namespace app {

// Menu > Courses on the Handheld: which courses the handheld holds, with the date
// they were written. Not modal: it may stay open while the window works.
class HandheldCoursesBox : public QDialog {
    Q_OBJECT

public:
    explicit HandheldCoursesBox(QWidget *parent);
    void setContent(const QString &heading, const QStringList &rows);

    QLabel *heading;
    QListWidget *courses;
};

// Menu > Restore Earlier Courses: the copies kept on this PC, newest first, each with
// the time it was taken, its golf.inf version, whether it is whole and its courses
// where this PC wrote them. A copy that is not whole cannot be chosen.
class RestoreDialog : public QDialog {
    Q_OBJECT

public:
    RestoreDialog(const QList<update::KeptCopy> &copies, QWidget *parent);

    // The id of the copy chosen; empty while none is.
    QString chosenId() const;
    // Shows the dialog modally; the id of the copy chosen, empty when none was.
    static QString choose(const QList<update::KeptCopy> &copies, QWidget *parent);

    QTreeWidget *copies;
    QDialogButtonBox *buttons;
};

} // namespace app
