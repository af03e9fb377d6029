/*
 * Runs numbered pieces of work on a bounded set of threads and hands each report back on the
 * calling thread. Workers draw the next index from an atomic counter, then store the report and
 * queue its index under a mutex; the caller takes indexes off that queue and calls done. Each
 * index yields one report, even when its work throws, and the caller's loop counts on that to end.
 */
#include "HandheldPool.h"

#include "base/Failure.h"
#include "cli/ReportText.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// A work that ended with an exception still ends with a report: the others go on.
HandheldReport guarded(const HandheldPool::Work &work, qsizetype index)
{
    QString why;
    try {
        return work(index);
    } catch (const base::Failure &failure) {
        why = failureText(failure);
    } catch (const std::exception &exception) {
        why = QString::fromLocal8Bit(exception.what());
    } catch (...) {
        why = u"an unknown failure"_s;
    }
    HandheldReport report;
    report.problems = {u"the work on this handheld stopped: "_s + why};
    report.json.insert(u"ok"_s, false);
    report.json.insert(u"problems"_s, jsonList(report.problems));
    return report;
}

} // namespace

void HandheldPool::run(qsizetype count, const Work &work, const Done &done, int mostAtOnce)
{
    std::vector<std::optional<HandheldReport>> reports(size_t(std::max<qsizetype>(0, count)));
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<qsizetype> endedOrder;
    std::atomic<qsizetype> next{0};

    const auto worker = [&] {
        // next++ gives an index to one worker alone; a worker ends once it draws one that is not
        // below count.
        for (qsizetype index = next++; index < count; index = next++) {
            HandheldReport report = guarded(work, index);
            {
                const std::lock_guard lock(mutex);
                reports[size_t(index)] = std::move(report);
                endedOrder.push_back(index);
            }
            ended.notify_one();
        }
    };
    std::vector<std::thread> threads;
    // A count of 2 starts 2 threads however high mostAtOnce is; a mostAtOnce below 1 is taken as
    // 1, so the work still gets done.
    const qsizetype threadCount = std::min<qsizetype>(count, std::max(1, mostAtOnce));
    for (qsizetype i = 0; i < threadCount; ++i)
        threads.emplace_back(worker);

    for (qsizetype reported = 0; reported < count; ++reported) {
        qsizetype index = 0;
        std::optional<HandheldReport> report;
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return !endedOrder.empty(); });
            index = endedOrder.front();
            endedOrder.pop_front();
            report = std::move(reports[size_t(index)]);
        }
        // Called with the mutex released, so that slow printing in done does not hold up workers
        // storing their reports.
        done(index, *report);
    }
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace cli
