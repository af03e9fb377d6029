#pragma once

#include <QString>

// The controls that the logic below the window fills and reads. The main window
// implements them over its widgets.
namespace base {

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

// What a long piece of work is doing while it shows its progress.
enum class ProgressStep {
    // The server's answer arriving.
    Download,
    // Bytes going onto the handheld.
    WriteToHandheld,
    // The handheld's copy read back to check it.
    ReadBack,
    // The handheld's pair being kept on this PC.
    Backup,
};

// Progress of a long download or copy; total -1 when unknown.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void start(ProgressStep step, qint64 total) = 0;
    virtual void advance(qint64 done) = 0;
    virtual void finish() = 0;
};

} // namespace base
