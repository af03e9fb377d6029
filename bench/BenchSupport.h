#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace bench {

// Peak resident set of this process (VmHWM), in KiB; -1 when unknown.
qint64 peakRssKb();

// Microseconds of the wall clock (CLOCK_REALTIME), comparable across processes.
qint64 wallClockMicroseconds();

double median(QList<double> values);
// The nearest-rank percentile (0 < percent <= 100); 0 for no values.
double percentile(QList<double> values, double percent);

// Prints "key=value" lines, the form scripts/bench reads.
void report(const QByteArray &key, const QByteArray &value);
void report(const QByteArray &key, double value);

// Calls back once, the first time a window of the application is exposed on the
// screen: the moment a user first sees it.
class FirstExpose : public QObject {
public:
    explicit FirstExpose(std::function<void()> exposed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> exposed_;
};

} // namespace bench
