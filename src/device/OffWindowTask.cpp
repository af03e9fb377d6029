#include "OffWindowTask.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace device {

namespace {

// Work that is done sooner than this took no time the window would notice.
constexpr std::chrono::microseconds kAtOnce{500};

} // namespace

void OffWindowTask::waitWithTurns(const base::Turn &turn,
                                  const std::function<bool(std::chrono::milliseconds)> &waitSlice,
                                  const std::function<void()> &between, const std::function<void()> &stopWork)
{
    const auto started = std::chrono::steady_clock::now();
    bool turned = false;
    try {
        while (!waitSlice(std::chrono::milliseconds(kTurnPeriodMs))) {
            turn();
            turned = true;
            if (between)
                between();
        }
        if (!turned && std::chrono::steady_clock::now() - started >= kAtOnce) {
            turn();
            if (between)
                between();
        }
    } catch (...) {
        if (stopWork)
            stopWork();
        throw;
    }
}

void OffWindowTask::run(const base::Turn &turn, const Work &work, const std::function<void()> &between)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> stop = false;
    std::exception_ptr workFailure;

    std::thread worker([&] {
        try {
            work(stop);
        } catch (...) {
            workFailure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });

    try {
        waitWithTurns(
            turn,
            [&](std::chrono::milliseconds slice) {
                std::unique_lock<std::mutex> lock(mutex);
                return finished.wait_for(lock, slice, [&] { return done; });
            },
            between, [&] { stop = true; });
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (workFailure)
        std::rethrow_exception(workFailure);
}

} // namespace device
