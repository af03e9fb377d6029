#pragma once

#include "base/Turn.h"

#include <atomic>
#include <functional>

namespace device {

// Runs work on a thread of its own while the calling (window) thread keeps taking
// turns, at least one per kTurnPeriodMs, until the work is done; then returns, or
// rethrows what the work threw. A slow card can hold one flush for seconds, and
// the window must keep answering meanwhile.
//
// The work must touch nothing that a turn may touch: only the device and its own
// local files. between runs on the calling thread after every turn (progress). When
// a turn throws (the user closed the program), stop becomes true, the work is
// waited for, so it leaves nothing half-done behind it, and the turn's exception
// goes on.
class OffWindowTask {
public:
    static constexpr int kTurnPeriodMs = 10;
    using Work = std::function<void(const std::atomic<bool> &stop)>;

    static void run(const base::Turn &turn, const Work &work, const std::function<void()> &between = {});
};

} // namespace device
