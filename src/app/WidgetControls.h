#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "WindowControls.h"

#include <QPointer>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

// The seams of the logic, implemented over the main window's widgets.
namespace app {

class LabelStatus : public StatusLabel {
public:
    explicit LabelStatus(QLabel *label)
        : label_(label)
    {
    }
    void setCaption(const QString &caption) override;
    QString caption() const override;
    void setFontSize(double points) override;
    void setAlignment(TextAlignment alignment) override;

private:
    QLabel *label_;
};

// The tag of the button is kept in its "tag" property.
class ButtonMain : public MainButton {
public:
    explicit ButtonMain(QPushButton *button)
        : button_(button)
    {
    }
    void setCaption(const QString &caption) override;
    QString caption() const override;
    void setTag(const QString &tag) override;
    QString tag() const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;

private:
    QPushButton *button_;
};

// Item data is kept in Qt::UserRole.
class ListWidgetControl : public base::ListControl {
public:
    explicit ListWidgetControl(QListWidget *list)
        : list_(list)
    {
    }
    int count() const override;
    QString text(int row) const override;
    qint32 itemData(int row) const override;
    bool isSelected(int row) const override;
    void setSelected(int row, bool selected) override;
    void append(const QString &text, qint32 itemData) override;
    void removeAt(int row) override;
    void clear() override;
    int currentIndex() const override;
    void setCurrentIndex(int row) override;

private:
    QListWidget *list_;
};

// A drop-down list: the chosen row is the current one; adding rows never chooses one.
class ComboBoxControl : public base::ListControl {
public:
    explicit ComboBoxControl(QComboBox *combo)
        : combo_(combo)
    {
    }
    int count() const override;
    QString text(int row) const override;
    qint32 itemData(int row) const override;
    bool isSelected(int row) const override;
    void setSelected(int row, bool selected) override;
    void append(const QString &text, qint32 itemData) override;
    void removeAt(int row) override;
    void clear() override;
    int currentIndex() const override;
    void setCurrentIndex(int row) override;

private:
    QComboBox *combo_;
};

// A bar with a line of text above it, shown while a download or a copy runs: the
// step by name and how far it is, in the language of the moment.
class BarProgress : public base::Progress {
public:
    BarProgress(QProgressBar *bar, QLabel *text, std::function<int()> language)
        : bar_(bar)
        , text_(text)
        , language_(std::move(language))
    {
    }
    void start(base::ProgressStep step, qint64 total) override;
    void advance(qint64 done) override;
    void finish() override;

private:
    void showText(qint64 done);

    QProgressBar *bar_;
    QLabel *text_;
    std::function<int()> language_;
    base::ProgressStep step_ = base::ProgressStep::Download;
    qint64 total_ = -1;
};

class WidgetMessageBoxes : public base::MessageBoxes {
public:
    explicit WidgetMessageBoxes(QWidget *parent)
        : parent_(parent)
    {
    }
    void show(const QString &text, const QString &title, base::MessageIcon icon) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace app
