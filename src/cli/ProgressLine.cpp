/*
 * Turns the figures of running steps into one-line texts. Sizes and rates share one scaling
 * routine, and stepLine and summaryLine join its results with a bar and the step names. A negative
 * rate means unknown and is left out, whereas a rate of zero is shown. No figures are kept between
 * calls, so a line depends on its arguments alone.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <array>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kBarWidth = 20;

// Three significant figures from 1 kB on: "87.0 kB", "12.3 MB", "123 MB".
QString scaled(double value, const QString &unit)
{
    static const std::array<QString, 4> prefixes{QString(), u"k"_s, u"M"_s, u"G"_s};
    size_t prefix = 0;
    // The limit is 999.5 and not 1000 because of rounding: 999.6 would print as "1000 B", but
    // divided once more it gives "1.00 kB". G is the last prefix, so 5e12 bytes stay "5000 GB".
    while (value >= 999.5 && prefix + 1 < prefixes.size()) {
        value /= 1000;
        ++prefix;
    }
    if (prefix == 0)
        return QString::number(qint64(value + 0.5)) + u' ' + unit;
    // The limits lie just below 10 and 100 so that rounding adds no fourth figure: 9.996 takes one
    // decimal and prints "10.0", not "10.00".
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    return QString::number(value, 'f', decimals) + u' ' + prefixes[prefix] + unit;
}

} // namespace

QString byteCount(qint64 bytes)
{
    return scaled(double(std::max<qint64>(0, bytes)), u"B"_s);
}

QString byteRate(double bytesPerSecond)
{
    return scaled(std::max(0.0, bytesPerSecond), u"B/s"_s);
}

QString progressBar(double fraction, int width)
{
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // Rounded down, so the bar is full only at the end: 0.99 of 20 is 19 marks. width must not be
    // negative, since it is the upper bound of the clamp.
    const int marks = std::clamp(int(clamped * width), 0, width);
    return u'[' + QString(marks, u'#') + QString(width - marks, u'-') + u']';
}

QString stepName(base::ProgressStep step)
{
    switch (step) {
    case base::ProgressStep::Download:
        return u"download"_s;
    case base::ProgressStep::WriteToHandheld:
        return u"write to handheld"_s;
    case base::ProgressStep::ReadBack:
        return u"read back"_s;
    case base::ProgressStep::Backup:
        return u"backup"_s;
    }
    return {};
}

QString stepLine(const StepProgress &progress)
{
    QString line = stepName(progress.step) + u"  "_s;
    // Leaves out the bar for an unknown total (-1) and also for 0, which could not be divided by.
    if (progress.total > 0)
        line += progressBar(double(progress.done) / double(progress.total), kBarWidth) + u"  "_s
            + byteCount(progress.done) + u" of "_s + byteCount(progress.total);
    else
        line += byteCount(progress.done);
    if (progress.bytesPerSecond >= 0)
        line += u"  "_s + byteRate(progress.bytesPerSecond);
    return line;
}

QString summaryLine(int done, int count, const QList<base::ProgressStep> &working, double bytesPerSecond)
{
    QString line = progressBar(count > 0 ? double(done) / count : 0, kBarWidth) + u"  "_s + QString::number(done)
        + u" of "_s + QString::number(count) + u" handhelds done"_s;
    QStringList steps;
    // A fixed order keeps the steps in their places from one drawing to the next, whatever the
    // order of `working`.
    for (const base::ProgressStep step : {base::ProgressStep::Backup, base::ProgressStep::Download,
                                          base::ProgressStep::WriteToHandheld, base::ProgressStep::ReadBack}) {
        if (const qsizetype in = working.count(step); in > 0)
            steps.append(stepName(step) + u' ' + QString::number(in));
    }
    if (!steps.isEmpty())
        line += u"  "_s + steps.join(u", "_s);
    if (bytesPerSecond >= 0)
        line += u"  "_s + byteRate(bytesPerSecond);
    return line;
}

} // namespace cli
