#pragma once

#include "base/Controls.h"

#include <QString>
#include <QTextStream>

#include <chrono>
#include <map>
#include <mutex>

namespace cli {

// The two outputs of one run of corvane-update, shared by every handheld worked on
// at once: the report's lines on standard output; problems on standard error; and,
// while standard error is a terminal, what is going on and one line of progress
// there. Every text is shown with its control characters escaped, so that what a
// handheld or the server sends cannot break a line or reach the terminal as a
// command. Safe to call from any thread.
class Console {
public:
    // live: status and progress are shown on err (a terminal, and no JSON report).
    // json: the report is one JSON document, which holds the problems.
    Console(QTextStream &out, QTextStream &err, bool live, bool json);

    bool json() const { return json_; }

    // One line of the text report; nothing in a JSON report.
    void reportLine(const QString &line);
    // Text to standard output as it stands: the JSON document, the help.
    void write(const QString &text);
    // "corvane-update: TEXT" on standard error; not in a JSON report, which holds it.
    void problem(const QString &text);
    // What is going on, on the terminal only; subject: the handheld it is about.
    void status(const QString &subject, const QString &text);

    // A source of progress: one handheld, or a catalogue download.
    int openSlot(const QString &subject);
    void closeSlot(int slot);
    void stepStarted(int slot, base::ProgressStep step, qint64 total);
    void stepAdvanced(int slot, qint64 done);
    void stepFinished(int slot);

    // Several handhelds worked on at once are shown on one summary line: how many
    // there are, and each one's end.
    void setHandhelds(int count);
    void handheldDone();

    void flush();

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        QString subject;
        bool inStep = false;
        base::ProgressStep step = base::ProgressStep::Download;
        qint64 done = 0;
        qint64 total = -1;
        Clock::time_point started;
    };

    // Each with the mutex held.
    void clearProgress();
    void drawProgress(bool now);
    QString progressText(Clock::time_point now) const;
    double rateOf(const Slot &slot, Clock::time_point now) const;

    QTextStream &out_;
    QTextStream &err_;
    const bool live_;
    const bool json_;
    std::mutex mutex_;
    std::map<int, Slot> slots_;
    int nextSlot_ = 0;
    int handhelds_ = 0;
    int handheldsDone_ = 0;
    bool progressShown_ = false;
    Clock::time_point lastDrawn_;
};

} // namespace cli
