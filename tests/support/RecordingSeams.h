#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"

#include <QList>
#include <QString>

#include <functional>

// The seams of the front ends in memory, for tests: message boxes that are only
// recorded, list controls of plain rows, progress that goes nowhere.
namespace base {

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    void show(const QString &text, const QString &title, MessageIcon icon) override;

    QList<ShownMessage> shown;
    // Called as each message comes up, before it is recorded.
    std::function<void(const ShownMessage &)> onShow;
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
    void start(base::ProgressStep, qint64) override { }
    void advance(qint64) override { }
    void finish() override { }
};

} // namespace base
