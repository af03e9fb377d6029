#pragma once

#include "base/Controls.h"
#include "base/Turn.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QFile>
#include <QList>
#include <QString>

#include <functional>

namespace catalogue_test {

// A list that records any access outside its rows instead of touching memory, so a
// loop that trusts a stale count fails the test in every build.
// A list row as the tests compare it: its text and its item data.
struct Row {
    QString text;
    qint32 id;
    friend bool operator==(const Row &, const Row &) = default;
};
using Rows = QList<Row>;

inline Rows rowsOf(const base::MemoryList &list)
{
    Rows rows;
    for (const auto &row : list.rows)
        rows.append({row.text, row.itemData});
    return rows;
}

class CheckedList : public base::MemoryList {
public:
    QString text(int row) const override { return valid(row) ? MemoryList::text(row) : QString(); }
    qint32 itemData(int row) const override { return valid(row) ? MemoryList::itemData(row) : 0; }
    bool isSelected(int row) const override { return valid(row) && MemoryList::isSelected(row); }
    void setSelected(int row, bool selected) override
    {
        if (valid(row))
            MemoryList::setSelected(row, selected);
    }
    void removeAt(int row) override
    {
        if (valid(row))
            MemoryList::removeAt(row);
    }

    QList<qint32> ids() const
    {
        QList<qint32> result;
        for (const Row &row : rows)
            result.append(row.itemData);
        return result;
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Row &row : rows)
            result.append(row.text);
        return result;
    }

    mutable int outOfRange = 0;

private:
    bool valid(int row) const
    {
        if (row >= 0 && row < count())
            return true;
        ++outOfRange;
        return false;
    }
};

// Counts turns and runs an action at each; the action does not run again for the
// turns of whatever it starts itself.
class TurnProbe {
public:
    base::Turn turn()
    {
        return base::Turn([this] {
            ++count;
            if (!onTurn || busy_)
                return;
            busy_ = true;
            onTurn(count);
            busy_ = false;
        });
    }

    int count = 0;
    std::function<void(int)> onTurn;

private:
    bool busy_ = false;
};

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

} // namespace catalogue_test
