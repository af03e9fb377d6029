#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class QWindow;

namespace bench {

// What a user feels while the program works: a thread presses a key on the window
// every interval, through the window system's input queue (the queue that a turn
// empties and that an event loop run with ExcludeUserInputEvents holds back), and
// the window notes when it handles each press. A blocked window thread, or a wait
// that keeps input out, shows as presses handled late.
class InputLatencyMeter : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    explicit InputLatencyMeter(QWindow &window, std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    ~InputLatencyMeter() override;
    InputLatencyMeter(const InputLatencyMeter &) = delete;
    InputLatencyMeter &operator=(const InputLatencyMeter &) = delete;

    void start();
    // Ends the presses, then lets the window handle those still waiting: each
    // counts until its handling.
    void stop();

    struct Press {
        double pressedAtMs = 0; // since start()
        double latencyMs = 0;
    };
    // Every press, in the order pressed.
    QList<Press> presses() const;
    // Presses that the window had still not handled after stop(); counted as
    // handled at the end of stop().
    qsizetype unhandled() const { return unhandled_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pressEveryInterval();
    void press();
    bool allHandled() const;

    QWindow &window_;
    const std::chrono::milliseconds interval_;
    Clock::time_point started_;
    std::thread presser_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> pressedAt_;
    std::vector<Clock::time_point> handledAt_;
    size_t handled_ = 0;
    qsizetype unhandled_ = 0;
};

struct LatencySummary {
    qsizetype count = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles of the latencies.
LatencySummary summarizeLatencies(const QList<InputLatencyMeter::Press> &presses);

} // namespace bench
