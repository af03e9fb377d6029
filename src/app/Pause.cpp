/*
 * Waits by running turns until the given clock shows that the time has passed.
 */
#include "Pause.h"

#include <QElapsedTimer>
#include <QThread>

namespace app {

namespace {

qint64 monotonicMilliseconds()
{
    // Started at the first call, so only differences between readings matter.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

PauseClock PauseClock::steady()
{
    return {&monotonicMilliseconds, [](int milliseconds) { QThread::msleep(milliseconds); }};
}

void Pause(int milliseconds, const base::Turn &turn, const PauseClock &clock)
{
    const qint64 started = clock.now();
    do {
        // Runs before the time check, so even 0 milliseconds gives one turn.
        turn();
        if (clock.now() - started >= milliseconds)
            break;
        if (clock.rest)
            clock.rest(1);
    } while (true);
}

} // namespace app
