#include "ResponseCleaning.h"

#include "base/Failure.h"
#include "base/LocalFile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace server {

namespace {

constexpr qint64 kBlockSize = 64 * 1024;

// The bytes that end a run of text: line breaks, tabs and blanks.
constexpr std::array<bool, 256> kRunStops = [] {
    std::array<bool, 256> stops{};
    stops['\r'] = stops['\n'] = stops['\t'] = stops[' '] = true;
    return stops;
}();

} // namespace

ResponseCleaner::ResponseCleaner(Sink sink, std::function<void()> lineStart)
    : sink_(std::move(sink))
    , lineStart_(std::move(lineStart))
{
}

void ResponseCleaner::feed(QByteArrayView bytes)
{
    const char *const data = bytes.data();
    const qsizetype size = bytes.size();
    // What is passed on points into these bytes: a line start's turn that unwinds
    // the download leaves nothing behind that would outlive them.
    struct ForgetPassed {
        QByteArrayView &passed;
        ~ForgetPassed() { passed = QByteArrayView(); }
    } forget{passed_};
    qsizetype i = 0;
    while (i < size) {
        const char c = data[i];
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (atLineStart_) {
            atLineStart_ = false;
            if (lineStart_)
                lineStart_();
        }
        if (c == '\r' || c == '\n') {
            afterCarriageReturn_ = c == '\r';
            endLine();
            ++i;
            continue;
        }
        if (c == '\t') {
            ++i;
            continue;
        }
        if (c == ' ') {
            if (lineHasText_)
                ++pendingBlanks_;
            ++i;
            continue;
        }
        // A run of text up to the next character that needs a decision.
        const qsizetype end = nextRunStop(data, i + 1, size);
        flushBlanks(data, i);
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') {
            // The run ends its line with CR LF, the very line end of the cleaned text.
            pass(data + i, end + 2 - i);
            lineHasText_ = false;
            atLineStart_ = true;
            i = end + 2;
            continue;
        }
        pass(data + i, end - i);
        lineHasText_ = true;
        i = end;
    }
    flushPassed();
}

qsizetype ResponseCleaner::nextRunStop(const char *data, qsizetype from, qsizetype size)
{
    qsizetype at = from;
#if defined(__SSE2__)
    // Sixteen bytes a test: most lines of a course database hold no stop until their end.
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i blank = _mm_set1_epi8(' ');
    for (; at + 16 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const __m128i stops
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, carriageReturn), _mm_cmpeq_epi8(block, lineFeed)),
                           _mm_or_si128(_mm_cmpeq_epi8(block, tab), _mm_cmpeq_epi8(block, blank)));
        if (const int mask = _mm_movemask_epi8(stops))
            return at + __builtin_ctz(unsigned(mask));
    }
#endif
    while (at < size && !kRunStops[static_cast<unsigned char>(data[at])])
        ++at;
    return at;
}

// Bytes that go out as they came in: they join the bytes passed just before them,
// so the sink takes a run of clean lines in one piece.
void ResponseCleaner::pass(const char *bytes, qsizetype count)
{
    if (passed_.data() + passed_.size() == bytes) {
        passed_ = QByteArrayView(passed_.data(), passed_.size() + count);
        return;
    }
    flushPassed();
    passed_ = QByteArrayView(bytes, count);
}

void ResponseCleaner::flushPassed()
{
    if (passed_.isEmpty())
        return;
    const QByteArrayView bytes = std::exchange(passed_, QByteArrayView());
    sink_(bytes);
}

void ResponseCleaner::finish()
{
    // At a line start there is nothing open, so a response that ended with a line break gets no
    // second one.
    if (!atLineStart_)
        endLine();
    afterCarriageReturn_ = false;
}

void ResponseCleaner::endLine()
{
    if (lineHasText_)
        send("\r\n");
    lineHasText_ = false;
    pendingBlanks_ = 0;
    atLineStart_ = true;
}

void ResponseCleaner::send(QByteArrayView bytes)
{
    flushPassed();
    sink_(bytes);
}

void ResponseCleaner::flushBlanks(const char *data, qsizetype textAt)
{
    if (pendingBlanks_ == 0)
        return;
    // Blanks right before the text in these very bytes go out as they are.
    if (pendingBlanks_ <= textAt
        && std::all_of(data + textAt - pendingBlanks_, data + textAt, [](char c) { return c == ' '; })) {
        pass(data + textAt - pendingBlanks_, qsizetype(pendingBlanks_));
        pendingBlanks_ = 0;
        return;
    }
    static const QByteArray blanks(4096, ' ');
    while (pendingBlanks_ > 0) {
        const qint64 count = std::min<qint64>(pendingBlanks_, blanks.size());
        send(QByteArrayView(blanks.constData(), count));
        pendingBlanks_ -= count;
    }
}

QByteArray cleanResponse(QByteArrayView raw)
{
    QByteArray cleaned;
    ResponseCleaner cleaner([&cleaned](QByteArrayView bytes) { cleaned.append(bytes); });
    cleaner.feed(raw);
    cleaner.finish();
    return cleaned;
}

void ErrorLineScan::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (lineEnded_)
            return;
        if (c == '\r' || c == '\n') {
            lineEnded_ = true;
            return;
        }
        ++length_;
        // Any other character resets the run, so "**a*" sets no marker. The run is a member and
        // survives a split between two pieces.
        starsInRow_ = c == '*' ? starsInRow_ + 1 : 0;
        if (starsInRow_ >= 3)
            marker_ = true;
    }
}

bool isErrorResponse(QByteArrayView cleaned)
{
    ErrorLineScan scan;
    scan.feed(cleaned);
    return scan.isErrorResponse();
}

void cleanResponseFile(const QString &rawPath, const QString &cleanedPath, const base::Turn &turn)
{
    QFile raw(rawPath);
    base::LocalFile::openRegular(raw, QIODevice::ReadOnly);
    QFile cleaned(cleanedPath);
    base::LocalFile::openRegular(cleaned, QIODevice::WriteOnly | QIODevice::Truncate);

    // The cleaned bytes gather in a fixed block that goes to the file when full.
    QByteArray pending(kBlockSize, Qt::Uninitialized);
    qint64 used = 0;
    const auto writePending = [&] {
        if (used > 0 && cleaned.write(pending.constData(), used) != used)
            throw base::Failure::fromFile(cleaned);
        used = 0;
    };
    ResponseCleaner cleaner(
        [&](QByteArrayView bytes) {
            while (!bytes.isEmpty()) {
                // The slice is limited to the room left in the block, so used reaches kBlockSize
                // exactly and the block is written before the next copy.
                const qint64 count = std::min<qint64>(bytes.size(), kBlockSize - used);
                std::memcpy(pending.data() + used, bytes.data(), size_t(count));
                used += count;
                bytes = bytes.sliced(count);
                if (used == kBlockSize)
                    writePending();
            }
        },
        turn);

    QByteArray block(kBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = raw.read(block.data(), block.size());
        if (count < 0)
            throw base::Failure::fromFile(raw);
        if (count == 0)
            break;
        cleaner.feed(QByteArrayView(block.constData(), count));
    }
    cleaner.finish();
    // The last block is usually not full and has to be written here. The flush then brings out
    // write errors still held back by QFile's own buffer, while they can still be thrown.
    writePending();
    if (!cleaned.flush())
        throw base::Failure::fromFile(cleaned);
}

} // namespace server
