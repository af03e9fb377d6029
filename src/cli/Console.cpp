/*
 * Writes results to one stream and problems to another, with a live progress line on the error
 * stream that is wiped before other text is written. Work in progress is kept in numbered slots:
 * openSlot gives the number, the step methods update the slot and closeSlot drops it. The public
 * methods take the mutex before they touch the streams or the slots, so several threads can report
 * at once. The private helpers take no lock and count on the caller holding it.
 */
#include "Console.h"

#include "cli/ProgressLine.h"
#include "cli/ReportText.h"

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// How often the progress line is drawn again while the bytes flow.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// The rate is shown once a step has run this long; before, it says little.
constexpr std::chrono::milliseconds kRateAfter{500};
// The subject of a progress line is cut to this many characters.
constexpr qsizetype kLongestSubject = 28;

QString shortSubject(const QString &subject)
{
    if (subject.size() <= kLongestSubject)
        return subject;
    // The end of the subject is kept, not its start: of 30 characters the last 25 remain after the
    // dots, 28 in all.
    return u"..."_s + subject.right(kLongestSubject - 3);
}

} // namespace

Console::Console(QTextStream &out, QTextStream &err, bool live, bool json)
    : out_(out)
    , err_(err)
    , live_(live)
    , json_(json)
{
}

void Console::reportLine(const QString &line)
{
    // With --json the output is one document, so lines of text are left out.
    if (json_)
        return;
    const std::lock_guard lock(mutex_);
    clearProgress();
    out_ << printable(line) << '\n';
    out_.flush();
    drawProgress(true);
}

// Prints also in JSON mode, and unlike reportLine passes the text on as it is, adds no line end
// and does not draw the progress line again.
void Console::write(const QString &text)
{
    const std::lock_guard lock(mutex_);
    clearProgress();
    out_ << text;
    out_.flush();
}

void Console::problem(const QString &text)
{
    if (json_)
        return;
    const std::lock_guard lock(mutex_);
    clearProgress();
    err_ << u"corvane-update: "_s << printable(text) << '\n';
    err_.flush();
    drawProgress(true);
}

void Console::status(const QString &subject, const QString &text)
{
    if (!live_)
        return;
    const std::lock_guard lock(mutex_);
    clearProgress();
    err_ << printable(subject.isEmpty() ? text : subject + u": "_s + text) << '\n';
    err_.flush();
    drawProgress(true);
}

int Console::openSlot(const QString &subject)
{
    const std::lock_guard lock(mutex_);
    // Numbers only go up, so that of a closed slot is not given out again.
    const int slot = nextSlot_++;
    slots_[slot].subject = subject;
    return slot;
}

void Console::closeSlot(int slot)
{
    const std::lock_guard lock(mutex_);
    slots_.erase(slot);
}

void Console::stepStarted(int slot, base::ProgressStep step, qint64 total)
{
    const std::lock_guard lock(mutex_);
    Slot &at = slots_[slot];
    at.inStep = true;
    at.step = step;
    // The count and the clock start afresh with each step, so the rate does not mix in the step
    // before.
    at.done = 0;
    at.total = total;
    at.started = Clock::now();
    drawProgress(true);
}

void Console::stepAdvanced(int slot, qint64 done)
{
    const std::lock_guard lock(mutex_);
    slots_[slot].done = done;
    // Without force, as this is called while bytes flow; drawProgress then limits how often the
    // line is drawn.
    drawProgress(false);
}

void Console::stepFinished(int slot)
{
    const std::lock_guard lock(mutex_);
    slots_[slot].inStep = false;
    drawProgress(true);
}

void Console::setHandhelds(int count)
{
    const std::lock_guard lock(mutex_);
    handhelds_ = count;
    handheldsDone_ = 0;
}

void Console::handheldDone()
{
    const std::lock_guard lock(mutex_);
    ++handheldsDone_;
    drawProgress(true);
}

void Console::flush()
{
    const std::lock_guard lock(mutex_);
    clearProgress();
    out_.flush();
    err_.flush();
}

void Console::clearProgress()
{
    if (!progressShown_)
        return;
    // Goes back to the start of the line and erases to its end.
    err_ << "\r\x1b[K";
    err_.flush();
    progressShown_ = false;
}

double Console::rateOf(const Slot &slot, Clock::time_point now) const
{
    const auto elapsed = now - slot.started;
    // -1 stands for "no rate yet". Leaving early also keeps the division below away from a time
    // near zero.
    if (elapsed < kRateAfter)
        return -1;
    return double(slot.done) / std::chrono::duration<double>(elapsed).count();
}

QString Console::progressText(Clock::time_point now) const
{
    QList<base::ProgressStep> working;
    double rate = -1;
    const Slot *only = nullptr;
    for (const auto &[id, slot] : slots_) {
        if (!slot.inStep)
            continue;
        working.append(slot.step);
        only = &slot;
        // rate starts at -1, and max lifts it to 0 before the first real rate is added: 200 and
        // 300 give 500. Slots without a rate yet add nothing, and with none at all it stays -1.
        if (const double slotRate = rateOf(slot, now); slotRate >= 0)
            rate = std::max(0.0, rate) + slotRate;
    }
    if (handhelds_ > 1)
        return summaryLine(handheldsDone_, handhelds_, working, rate);
    // only is the last working slot seen, so it may be used just when there is exactly one. The
    // empty text makes drawProgress wipe the line.
    if (working.size() != 1)
        return {};
    const QString line = stepLine({only->step, only->done, only->total, rateOf(*only, now)});
    return only->subject.isEmpty() ? line : shortSubject(only->subject) + u": "_s + line;
}

void Console::drawProgress(bool now)
{
    if (!live_)
        return;
    const Clock::time_point at = Clock::now();
    // The limit holds only while a line is on show; after a wipe the next call draws at once.
    if (!now && progressShown_ && at - lastDrawn_ < kRedrawInterval)
        return;
    const QString text = progressText(at);
    if (text.isEmpty()) {
        clearProgress();
        return;
    }
    err_ << "\r\x1b[K" << printable(text);
    err_.flush();
    progressShown_ = true;
    lastDrawn_ = at;
}

} // namespace cli
