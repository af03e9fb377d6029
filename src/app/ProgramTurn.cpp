#include "ProgramTurn.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <ctime>

#include <memory>

namespace app {

namespace {
constexpr qint64 kTurnIntervalMs = 8;

// Turns come millions of times in a large download (one per line, one per 64
// bytes): the clock they read is the coarse one, a few nanoseconds a reading, whose
// millisecond ticks are fine enough for an interval of 8 ms.
qint64 turnClockMs()
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
#endif
}
} // namespace

base::Turn makeProgramTurn(Operations &operations)
{
    auto lastEvents = std::make_shared<qint64>(turnClockMs());
    return base::Turn([&operations, lastEvents] {
        const qint64 now = turnClockMs();
        if (now - *lastEvents >= kTurnIntervalMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            *lastEvents = turnClockMs();
        }
        operations.throwIfCancelled();
    });
}

} // namespace app
