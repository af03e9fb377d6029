#pragma once

#include "cli/Handheld.h"

#include <QtGlobal>

#include <functional>

namespace cli {

// Works on several handhelds at once, each on a thread of its own, so that a slow
// handheld (a slow card, a long walk, a link that waits on its replies) holds back
// no other. A handheld's work touches nothing of another's: its own device, its own
// temporary folder and its own request to the server.
class HandheldPool {
public:
    // Handhelds on different cards and cables share no bottleneck but this PC and the
    // course server, which sees one request per handheld: a club's rack of handhelds
    // (twenty or so) is worked on in one round, as long as the slowest card takes, and
    // no more requests than this are open at once.
    static constexpr int kMostAtOnce = 32;

    using Work = std::function<HandheldReport(qsizetype index)>;
    using Done = std::function<void(qsizetype index, HandheldReport &report)>;

    // Runs work for every index from 0 to count - 1, at most mostAtOnce at a time,
    // and calls done on the calling thread for each, in the order they end. A work
    // that throws is reported with why among its problems and a JSON object without
    // a "device", and the others go on.
    static void run(qsizetype count, const Work &work, const Done &done, int mostAtOnce = kMostAtOnce);
};

} // namespace cli
