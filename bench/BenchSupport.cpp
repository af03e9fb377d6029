/*
 * Measuring helpers that the benchmarks share: memory and clock readings, statistics over samples,
 * printed results and a notice of the first exposed window. Both statistics sort their own copy of
 * the list, so the caller's samples keep their order.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace bench {

qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("VmHWM:"))
            continue;
        bool ok = false;
        // From "VmHWM:   12345 kB", mid(6) drops the label, trimming drops the padding, and the
        // part before the space gives 12345.
        const qint64 kb = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? kb : -1;
    }
    return -1;
}

qint64 wallClockMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, which gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(QList<double> values, double percent)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // With ten values, 50 percent gives rank 5, the element at index 4; 99 percent gives 9.9,
    // rounded up to rank 10, the largest.
    const auto rank = qsizetype(std::ceil(percent / 100 * double(values.size())));
    return values[std::clamp(rank, qsizetype(1), values.size()) - 1];
}

void report(const QByteArray &key, const QByteArray &value)
{
    std::printf("%s=%s\n", key.constData(), value.constData());
    std::fflush(stdout);
}

void report(const QByteArray &key, double value)
{
    report(key, QByteArray::number(value, 'f', 3));
}

FirstExpose::FirstExpose(std::function<void()> exposed)
    : exposed_(std::move(exposed))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstExpose::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWindow *>(watched);
    if (window && event->type() == QEvent::Expose && window->isExposed() && exposed_) {
        // Emptied before the call, so an expose that arrives while the callback runs does not call
        // it again.
        auto exposed = std::move(exposed_);
        exposed_ = nullptr;
        exposed();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace bench
