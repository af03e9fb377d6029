/*
 * Keeps what the work says and, given a live stream, draws it on the terminal. Captions end in a
 * newline and stay; progress is rewritten in place after a carriage return and an erase, until
 * finish() clears it.
 */
#include "TerminalSeams.h"

#include <QRegularExpression>

namespace cli {

using namespace Qt::Literals::StringLiterals;

QString oneLine(const QString &text)
{
    static const QRegularExpression breaks(u"\\s*[\\r\\n]+\\s*"_s);
    return QString(text).replace(breaks, u" "_s).trimmed();
}

void TerminalMessages::show(const QString &text, const QString &, base::MessageIcon)
{
    shown.append(text);
}

void TerminalStatus::setCaption(const QString &caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    if (live_) {
        // Clears a progress line that may stand there.
        *live_ << "\r\x1b[K" << oneLine(caption) << '\n';
        live_->flush();
    }
}

void TerminalProgress::start(qint64 total)
{
    total_ = total;
    // -1 matches no percentage, so the first advance() draws even at 0.
    shownPercent_ = -1;
    shownKiB_ = -1;
}

void TerminalProgress::advance(qint64 done)
{
    if (!live_)
        return;
    if (total_ > 0) {
        const int percent = int(std::min<qint64>(100, done * 100 / total_));
        if (percent == shownPercent_)
            return;
        shownPercent_ = percent;
        *live_ << "\r\x1b[K  " << percent << " %";
    } else {
        const qint64 kib = done / 1024;
        // Redrawn once per 64 KiB step: 70 after 65 is skipped, 128 is drawn. -1 / 64 is 0 too,
        // hence the second test, or a first value of 0 to 63 would not show.
        if (kib / 64 == shownKiB_ / 64 && shownKiB_ >= 0)
            return;
        shownKiB_ = kib;
        *live_ << "\r\x1b[K  " << kib << " KiB";
    }
    live_->flush();
}

void TerminalProgress::finish()
{
    if (live_) {
        *live_ << "\r\x1b[K";
        live_->flush();
    }
    total_ = -1;
}

} // namespace cli
