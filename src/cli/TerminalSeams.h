#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli {

// The window's seams for a terminal. What a message box or the status label says
// is kept for the command's report; while standard error is a terminal, the status
// and the progress are shown there as they change.
class TerminalMessages : public base::MessageBoxes {
public:
    void show(const QString &text, const QString &title, base::MessageIcon icon) override;

    QStringList shown;
};

class TerminalStatus : public base::StatusLabel {
public:
    // live: nullptr when nothing is to be shown while the work runs.
    explicit TerminalStatus(QTextStream *live)
        : live_(live)
    {
    }

    void setCaption(const QString &caption) override;
    QString caption() const override { return caption_; }
    void setFontSize(double) override { }
    void setAlignment(base::TextAlignment) override { }

private:
    QTextStream *live_;
    QString caption_;
};

class TerminalProgress : public base::Progress {
public:
    explicit TerminalProgress(QTextStream *live)
        : live_(live)
    {
    }

    void start(qint64 total) override;
    void advance(qint64 done) override;
    void finish() override;

private:
    QTextStream *live_;
    qint64 total_ = -1;
    int shownPercent_ = -1;
    qint64 shownKiB_ = -1;
};

// A status or message text on one line: its line breaks become blanks.
QString oneLine(const QString &text);

} // namespace cli
