/*
 * Builds two dialogs in code and connects their controls to the data they show. HandheldCoursesBox
 * takes finished texts through setContent, which may be called again to replace them.
 * RestoreDialog turns the kept copies into rows with texts from BackupMessages and stores each
 * copy's id in its row. The selection then drives everything: chosenId reads the id from the
 * selected row, the Restore button follows chosenId, and choose returns the id once the modal
 * dialog is accepted.
 */
#include "BackupDialogs.h"

#include "BackupMessages.h"
#include "base/Ansi.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

// The id travels in the data of column 0 under this role, apart from the visible texts, which need
// not be unique.
constexpr int kIdRole = Qt::UserRole;

} // namespace

HandheldCoursesBox::HandheldCoursesBox(QWidget *parent)
    : QDialog(parent)
    , heading(new QLabel)
    , courses(new QListWidget)
{
    setObjectName(u"handheldCoursesBox"_s);
    setWindowTitle(u"Courses on the Handheld"_s);
    setWindowModality(Qt::NonModal);
    heading->setWordWrap(true);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    courses->setAccessibleName(u"Courses"_s);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(courses);
    layout->addWidget(close);
    resize(420, 360);
}

void HandheldCoursesBox::setContent(const QString &headingText, const QStringList &rows)
{
    heading->setText(headingText);
    courses->clear();
    courses->addItems(rows);
    // Without rows the list is hidden, so the heading stands alone, as when the courses are not
    // known.
    courses->setVisible(!rows.isEmpty());
}

RestoreDialog::RestoreDialog(const QList<update::KeptCopy> &kept, QWidget *parent)
    : QDialog(parent)
    , copies(new QTreeWidget)
    , buttons(new QDialogButtonBox(QDialogButtonBox::Cancel))
{
    setObjectName(u"restoreDialog"_s);
    setWindowTitle(u"Restore Earlier Courses"_s);
    auto *text = new QLabel(u"Choose the courses to put back on the handheld. The courses it holds now are kept on "
                            u"this PC first, so this can be undone."_s);
    text->setWordWrap(true);
    copies->setAccessibleName(u"Kept copies"_s);
    copies->setRootIsDecorated(false);
    copies->setHeaderLabels({u"Taken"_s, u"golf.inf"_s, u"Copy"_s, u"Courses"_s});
    copies->header()->setStretchLastSection(true);
    for (const update::KeptCopy &copy : kept) {
        // Passing the tree as parent appends the row and gives the tree ownership, so rows keep
        // the order of kept.
        auto *row = new QTreeWidgetItem(
            copies, {copyTakenText(copy), Ansi::toText(copy.version), copyStateText(copy), copyCoursesText(copy)});
        row->setData(0, kIdRole, copy.id);
        row->setToolTip(3, copyCoursesText(copy));
        // Without these flags the row is greyed and stays out of selectedItems, so chosenId cannot
        // return its id.
        if (!copy.whole())
            row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    }
    for (int column = 0; column < 3; ++column)
        copies->resizeColumnToContents(column);
    QPushButton *restore = buttons->addButton(u"&Restore"_s, QDialogButtonBox::AcceptRole);
    restore->setObjectName(u"restoreButton"_s);
    restore->setEnabled(false);
    // Connected before the first selection is made below, so that selection already enables the
    // button.
    connect(copies, &QTreeWidget::itemSelectionChanged, this,
            [this, restore] { restore->setEnabled(!chosenId().isEmpty()); });
    connect(copies, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!chosenId().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The newest whole copy is the one an owner most often wants back.
    for (int row = 0; row < copies->topLevelItemCount(); ++row) {
        // When no row is selectable, nothing is selected and Restore stays disabled.
        if (copies->topLevelItem(row)->flags() & Qt::ItemIsSelectable) {
            copies->setCurrentItem(copies->topLevelItem(row));
            break;
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(copies);
    layout->addWidget(buttons);
    resize(560, 300);
}

QString RestoreDialog::chosenId() const
{
    // The tree keeps its default single selection, so the first item is the only one.
    const QList<QTreeWidgetItem *> chosen = copies->selectedItems();
    return chosen.isEmpty() ? QString() : chosen.first()->data(0, kIdRole).toString();
}

QString RestoreDialog::choose(const QList<update::KeptCopy> &kept, QWidget *parent)
{
    RestoreDialog dialog(kept, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenId() : QString();
}

} // namespace app
