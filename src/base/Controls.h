#pragma once

#include <QList>
#include <QString>

// The controls that the logic below the window writes and reads. The main window
// implements them over its widgets; tests and headless runs use the memory forms.
namespace base {

enum class TextAlignment { Left, Center };

class StatusLabel {
public:
    virtual ~StatusLabel() = default;
    virtual void setCaption(const QString &caption) = 0;
    virtual QString caption() const = 0;
    virtual void setFontSize(double points) = 0;
    virtual void setAlignment(TextAlignment alignment) = 0;
};

class MainButton {
public:
    virtual ~MainButton() = default;
    virtual void setCaption(const QString &caption) = 0;
    virtual QString caption() const = 0;
    virtual void setTag(const QString &tag) = 0;
    virtual QString tag() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

// A list box or a drop-down list: rows of a text and a 32-bit item data, each row
// selected or not, and at most one current row.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual int count() const = 0;
    virtual QString text(int row) const = 0;
    virtual qint32 itemData(int row) const = 0;
    virtual bool isSelected(int row) const = 0;
    virtual void setSelected(int row, bool selected) = 0;
    virtual void append(const QString &text, qint32 itemData) = 0;
    virtual void removeAt(int row) = 0;
    virtual void clear() = 0;
    // -1 when no row is current (for a drop-down list: no row chosen).
    virtual int currentIndex() const = 0;
    virtual void setCurrentIndex(int row) = 0;
};

// Progress of a long download or copy, shown as a thin bar; total -1 when unknown.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void start(qint64 total) = 0;
    virtual void advance(qint64 done) = 0;
    virtual void finish() = 0;
};

class MemoryStatusLabel : public StatusLabel {
public:
    void setCaption(const QString &caption) override { caption_ = caption; }
    QString caption() const override { return caption_; }
    void setFontSize(double points) override { fontSize = points; }
    void setAlignment(TextAlignment a) override { alignment = a; }

    double fontSize = 8.25;
    TextAlignment alignment = TextAlignment::Center;

private:
    QString caption_;
};

class MemoryList : public ListControl {
public:
    struct Row {
        QString text;
        qint32 itemData = 0;
        bool selected = false;
    };

    int count() const override { return int(rows.size()); }
    QString text(int row) const override { return rows.at(row).text; }
    qint32 itemData(int row) const override { return rows.at(row).itemData; }
    bool isSelected(int row) const override { return rows.at(row).selected; }
    void setSelected(int row, bool selected) override { rows[row].selected = selected; }
    void append(const QString &text, qint32 itemData) override { rows.append({text, itemData, false}); }
    void removeAt(int row) override;
    void clear() override
    {
        rows.clear();
        current = -1;
    }
    int currentIndex() const override { return current; }
    void setCurrentIndex(int row) override { current = row; }

    QList<Row> rows;
    int current = -1;
};

class NoProgress : public Progress {
public:
    void start(qint64) override { }
    void advance(qint64) override { }
    void finish() override { }
};

} // namespace base
