#pragma once

#include "base/Turn.h"

#include <QtGlobal>

#include <functional>

namespace app {

// Milliseconds of a monotonic clock, and a short rest between the turns of a pause.
struct PauseClock {
    std::function<qint64()> now;
    std::function<void(int milliseconds)> rest;

    // The steady clock of this process, resting a millisecond between turns.
    static PauseClock steady();
};

// Waits for at least milliseconds by the clock and keeps the window alive meanwhile:
// a turn first, and one after every rest until the time has passed.
void Pause(int milliseconds, const base::Turn &turn, const PauseClock &clock);

} // namespace app
