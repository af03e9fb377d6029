/*
 * Passes the program logic's calls on to Qt widgets, so that the logic handles captions, rows and
 * progress without knowing the widget classes. The adapters hold plain pointers and delete none of
 * the widgets, which must therefore outlive them. Both list adapters answer to the same interface
 * but differ in selection: a list widget's rows are selected one by one, a combo box has just its
 * current row. The progress adapter keeps step and total from its start call, and later calls
 * compute bar and text from them.
 */
#include "WidgetControls.h"

#include "i18n/ProgressTexts.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace app {

using namespace Qt::Literals::StringLiterals;

void LabelStatus::setCaption(const QString &caption)
{
    label_->setText(caption);
}

QString LabelStatus::caption() const
{
    return label_->text();
}

void LabelStatus::setFontSize(double points)
{
    QFont font = label_->font();
    font.setPointSizeF(points);
    label_->setFont(font);
}

void LabelStatus::setAlignment(TextAlignment alignment)
{
    // Qt replaces the whole alignment, so the vertical part is given again with each horizontal
    // one.
    label_->setAlignment(Qt::AlignTop | (alignment == TextAlignment::Left ? Qt::AlignLeft : Qt::AlignHCenter));
}

void ButtonMain::setCaption(const QString &caption)
{
    button_->setText(caption);
}

QString ButtonMain::caption() const
{
    return button_->text();
}

void ButtonMain::setTag(const QString &tag)
{
    // Kept apart from the caption, the tag still names the step when a new language changes the
    // button's text.
    button_->setProperty("tag", tag);
}

QString ButtonMain::tag() const
{
    return button_->property("tag").toString();
}

void ButtonMain::setEnabled(bool enabled)
{
    button_->setEnabled(enabled);
}

bool ButtonMain::isEnabled() const
{
    return button_->isEnabled();
}

int ListWidgetControl::count() const
{
    return list_->count();
}

QString ListWidgetControl::text(int row) const
{
    // The row must exist: QListWidget::item returns null outside 0 to count() - 1.
    return list_->item(row)->text();
}

qint32 ListWidgetControl::itemData(int row) const
{
    return list_->item(row)->data(Qt::UserRole).toInt();
}

bool ListWidgetControl::isSelected(int row) const
{
    return list_->item(row)->isSelected();
}

void ListWidgetControl::setSelected(int row, bool selected)
{
    list_->item(row)->setSelected(selected);
}

void ListWidgetControl::append(const QString &text, qint32 itemData)
{
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, itemData);
    // The list owns the item from here on.
    list_->addItem(item);
}

void ListWidgetControl::removeAt(int row)
{
    // takeItem hands the item back to the caller, so it is deleted here; later rows move up by
    // one.
    delete list_->takeItem(row);
}

void ListWidgetControl::clear()
{
    list_->clear();
}

int ListWidgetControl::currentIndex() const
{
    return list_->currentRow();
}

void ListWidgetControl::setCurrentIndex(int row)
{
    list_->setCurrentRow(row);
}

int ComboBoxControl::count() const
{
    return combo_->count();
}

QString ComboBoxControl::text(int row) const
{
    return combo_->itemText(row);
}

qint32 ComboBoxControl::itemData(int row) const
{
    return combo_->itemData(row).toInt();
}

bool ComboBoxControl::isSelected(int row) const
{
    return combo_->currentIndex() == row;
}

void ComboBoxControl::setSelected(int row, bool selected)
{
    // Deselecting a row that is not current changes nothing: with row 2 current, deselecting row 1
    // keeps row 2.
    if (selected)
        combo_->setCurrentIndex(row);
    else if (combo_->currentIndex() == row)
        combo_->setCurrentIndex(-1);
}

void ComboBoxControl::append(const QString &text, qint32 itemData)
{
    // Qt makes the first row added to an empty box current, so the earlier index, -1 there, is
    // read first and put back.
    const int current = combo_->currentIndex();
    combo_->addItem(text, itemData);
    combo_->setCurrentIndex(current);
}

void ComboBoxControl::removeAt(int row)
{
    combo_->removeItem(row);
}

void ComboBoxControl::clear()
{
    combo_->clear();
}

int ComboBoxControl::currentIndex() const
{
    return combo_->currentIndex();
}

void ComboBoxControl::setCurrentIndex(int row)
{
    combo_->setCurrentIndex(row);
}

void BarProgress::start(base::ProgressStep step, qint64 total)
{
    step_ = step;
    total_ = total;
    // Unknown size: a moving bar, and the text tells how much has come.
    bar_->setRange(0, total > 0 ? 1000 : 0);
    bar_->setValue(0);
    showText(0);
    bar_->show();
    text_->show();
}

void BarProgress::advance(qint64 done)
{
    // The bar counts in thousandths: 512 of 2048 bytes gives 250, and more than the total stays at
    // 1000. Without a total the bar's value is left alone.
    if (total_ > 0)
        bar_->setValue(int(qBound(qint64(0), done * 1000 / total_, qint64(1000))));
    showText(done);
}

void BarProgress::finish()
{
    bar_->hide();
    text_->hide();
    text_->clear();
    total_ = -1;
}

void BarProgress::showText(qint64 done)
{
    // The language is asked for at each call, so a change during a run shows at the next advance;
    // without a callback it is 0.
    const QString text = i18n::progressText(step_, done, total_, language_ ? language_() : 0);
    // A text too long for its place loses letters of the name, not the figure at its end.
    const QString fitted = text_->fontMetrics().elidedText(text, Qt::ElideMiddle, text_->width());
    if (text_->text() != fitted)
        text_->setText(fitted);
}

void WidgetMessageBoxes::show(const QString &text, const QString &title, base::MessageIcon icon)
{
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    if (icon == base::MessageIcon::Critical)
        boxIcon = QMessageBox::Critical;
    else if (icon == base::MessageIcon::Information)
        boxIcon = QMessageBox::Information;
    // A hidden or destroyed parent is not used; the box then stands as a window of its own.
    QMessageBox box(boxIcon, title.isEmpty() ? base::applicationTitle() : title, text, QMessageBox::Ok,
                    parent_ && parent_->isVisible() ? parent_.data() : nullptr);
    // Returns only once the box is dismissed; window events are still processed meanwhile.
    box.exec();
}

} // namespace app
