#include "base/Failure.h"
#include "device/OffWindowTask.h"

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using device::OffWindowTask;

// Work off the window's thread while the window keeps its turns: turns all along,
// one after work that ends soon, the work waited for when a turn unwinds, and the
// work's own failure passed on.
class tst_OffWindowTask : public QObject {
    Q_OBJECT

private slots:
    void turnsComeWhileTheWorkRuns();
    void workThatEndsSoonStillGivesATurn();
    void turnThatThrowsStopsAndWaitsForTheWork();
    void failureOfTheWorkGoesOn();
};

// The work goes on only once the window has had its turns: without them it would
// wait out its bound.
void tst_OffWindowTask::turnsComeWhileTheWorkRuns()
{
    std::mutex mutex;
    std::condition_variable turned;
    int turns = 0;
    int betweens = 0;
    bool sawTurns = false;
    OffWindowTask::run(
        base::Turn([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            ++turns;
            turned.notify_all();
        }),
        [&](const std::atomic<bool> &) {
            std::unique_lock<std::mutex> lock(mutex);
            sawTurns = turned.wait_for(lock, std::chrono::seconds(60), [&] { return turns >= 5; });
        },
        [&] { ++betweens; });
    QVERIFY(sawTurns);
    QVERIFY(betweens >= 5);
}

// Steps that follow one another must not hold the window between them: work that
// is done within its first period is followed by a turn.
void tst_OffWindowTask::workThatEndsSoonStillGivesATurn()
{
    int turns = 0;
    for (int step = 0; step < 3; ++step)
        OffWindowTask::run(base::Turn([&] { ++turns; }), [](const std::atomic<bool> &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    QVERIFY(turns >= 3);
}

void tst_OffWindowTask::turnThatThrowsStopsAndWaitsForTheWork()
{
    std::atomic<bool> workEnded = false;
    bool endedBeforeTheUnwind = false;
    try {
        OffWindowTask::run(base::Turn([] { throw base::Cancelled(); }), [&](const std::atomic<bool> &stop) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stop && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            workEnded = stop.load();
        });
        QFAIL("the turn's exception did not go on");
    } catch (const base::Cancelled &) {
        endedBeforeTheUnwind = workEnded;
    }
    QVERIFY(endedBeforeTheUnwind);
}

void tst_OffWindowTask::failureOfTheWorkGoesOn()
{
    try {
        OffWindowTask::run(base::Turn(),
                           [](const std::atomic<bool> &) { throw base::Failure(57, u"Device I/O error"_s); });
        QFAIL("the work's failure did not go on");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 57);
    }
}

QTEST_GUILESS_MAIN(tst_OffWindowTask)
#include "tst_OffWindowTask.moc"
