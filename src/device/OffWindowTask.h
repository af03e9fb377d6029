#pragma once

#include "base/Turn.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace device {

// Runs work on a thread of its own while the calling (window) thread keeps taking
// turns, at least one per kTurnPeriodMs, until the work is done; then returns, or
// rethrows what the work threw. A slow card can hold one flush for seconds, and
// the window must keep answering meanwhile. Work that ends within its first period
// still gets a turn after it, unless it ended at once: steps that follow one
// another (two flushes, renames, a removal) must not hold the window between them.
//
// The work must touch nothing that a turn may touch: only the device and its own
// local files. between runs on the calling thread after every turn (progress). When
// a turn throws (the user closed the program), stop becomes true, the work is
// waited for, so it leaves nothing half-done behind it, and the turn's exception
// goes on.
class OffWindowTask {
public:
    static constexpr int kTurnPeriodMs = 8;
    using Work = std::function<void(const std::atomic<bool> &stop)>;

    static void run(const base::Turn &turn, const Work &work, const std::function<void()> &between = {});

    // The waiting of run() for work of the caller's own: waitSlice waits at most the
    // slice given and says whether the work is done; stopWork tells the work to stop
    // before a turn's exception goes on (the caller then waits for the work).
    static void waitWithTurns(const base::Turn &turn, const std::function<bool(std::chrono::milliseconds)> &waitSlice,
                              const std::function<void()> &between, const std::function<void()> &stopWork);
};

} // namespace device
