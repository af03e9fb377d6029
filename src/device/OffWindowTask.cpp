#include "OffWindowTask.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace device {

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
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (finished.wait_for(lock, std::chrono::milliseconds(kTurnPeriodMs), [&] { return done; }))
                    break;
            }
            turn();
            if (between)
                between();
        }
    } catch (...) {
        stop = true;
        worker.join();
        throw;
    }
    worker.join();
    if (workFailure)
        std::rethrow_exception(workFailure);
}

} // namespace device
