#include "InputLatency.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <qpa/qwindowsysteminterface.h>
#include <QWindow>

namespace bench {

namespace {

// A key that no window of the program reacts to.
constexpr int kPressedKey = Qt::Key_F35;
// Presses left after the Update get this long to be handled.
constexpr auto kDrainLimit = std::chrono::seconds(30);

double millisecondsBetween(InputLatencyMeter::Clock::time_point from, InputLatencyMeter::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

InputLatencyMeter::InputLatencyMeter(QWindow &window, std::chrono::milliseconds interval)
    : window_(window)
    , interval_(interval)
{
    // Each queued key event looks up the keyboard; the first look-up may create it,
    // and it belongs to this thread.
    QInputDevice::primaryKeyboard();
    window_.installEventFilter(this);
}

InputLatencyMeter::~InputLatencyMeter()
{
    stopping_ = true;
    if (presser_.joinable())
        presser_.join();
}

void InputLatencyMeter::start()
{
    started_ = Clock::now();
    stopping_ = false;
    presser_ = std::thread([this] { pressEveryInterval(); });
}

void InputLatencyMeter::stop()
{
    stopping_ = true;
    if (presser_.joinable())
        presser_.join();
    const Clock::time_point deadline = Clock::now() + kDrainLimit;
    while (!allHandled() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const Clock::time_point end = Clock::now();
    std::lock_guard lock(mutex_);
    for (Clock::time_point &handled : handledAt_) {
        if (handled == Clock::time_point()) {
            handled = end;
            ++unhandled_;
        }
    }
}

QList<InputLatencyMeter::Press> InputLatencyMeter::presses() const
{
    std::lock_guard lock(mutex_);
    QList<Press> result;
    result.reserve(qsizetype(pressedAt_.size()));
    for (size_t i = 0; i < pressedAt_.size(); ++i) {
        const Clock::time_point handled = handledAt_[i] == Clock::time_point() ? Clock::now() : handledAt_[i];
        result.append({millisecondsBetween(started_, pressedAt_[i]), millisecondsBetween(pressedAt_[i], handled)});
    }
    return result;
}

bool InputLatencyMeter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &window_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == kPressedKey) {
            if (event->type() == QEvent::KeyPress) {
                const Clock::time_point now = Clock::now();
                std::lock_guard lock(mutex_);
                const size_t index = key->nativeScanCode();
                if (index < handledAt_.size() && handledAt_[index] == Clock::time_point()) {
                    handledAt_[index] = now;
                    ++handled_;
                }
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Presses at a steady pace; after a stall of this thread it goes on from now
// rather than firing the missed presses at once.
void InputLatencyMeter::pressEveryInterval()
{
    Clock::time_point next = Clock::now();
    while (!stopping_) {
        press();
        next += interval_;
        const Clock::time_point now = Clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until(next);
    }
}

// One key press and release, queued as the window system queues a user's: the
// window's thread takes them at its next processing of input. Shortcuts are tried
// there too, not on this thread.
void InputLatencyMeter::press()
{
    quint32 index = 0;
    {
        std::lock_guard lock(mutex_);
        index = quint32(pressedAt_.size());
        pressedAt_.push_back(Clock::now());
        handledAt_.push_back({});
    }
    const auto timestamp
        = ulong(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleExtendedKeyEvent(&window_, timestamp, type, kPressedKey, Qt::NoModifier, index, 0,
                                                       0, QString(), false, 1, false);
}

bool InputLatencyMeter::allHandled() const
{
    std::lock_guard lock(mutex_);
    return handled_ == handledAt_.size();
}

LatencySummary summarizeLatencies(const QList<InputLatencyMeter::Press> &presses)
{
    QList<double> latencies;
    latencies.reserve(presses.size());
    for (const InputLatencyMeter::Press &press : presses)
        latencies.append(press.latencyMs);
    return {latencies.size(), percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 100)};
}

} // namespace bench
