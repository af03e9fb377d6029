/*
 * Cleans response text as a stream and recognises error responses by their first line.
 * ResponseCleaner keeps its line state in flags and a blank counter, so a line may be split
 * anywhere between two feed calls; finish must follow the last one. cleanResponse runs it into
 * memory, cleanResponseFile from file to file through fixed blocks. ErrorLineScan works on the
 * cleaned bytes, not the raw ones.
 */
#include "ResponseCleaning.h"

#include "base/Failure.h"
#include "base/LocalFile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>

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
    qsizetype i = 0;
    while (i < size) {
        const char c = data[i];
        // The CR has already ended the line, so an LF right after it is swallowed here, before it
        // could count as the start of another line. The flag outlives the call because CR and LF
        // may arrive in different pieces.
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        // Empty and blank lines count too: lineStart_ runs before the line's first character is
        // judged.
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
        // Blanks are only counted until text follows: "a  b" sends both, while the blanks of "a  "
        // are forgotten in endLine. Before any text they are not even counted.
        if (c == ' ') {
            if (lineHasText_)
                ++pendingBlanks_;
            ++i;
            continue;
        }
        // A run of text up to the next character that needs a decision goes out at once.
        qsizetype end = i + 1;
        while (end < size && !kRunStops[static_cast<unsigned char>(data[end])])
            ++end;
        flushBlanks();
        // Both bytes must be in this piece; if it stops after the CR, the general path below sends
        // the run and endLine adds the line end. pendingBlanks_ needs no reset here, since
        // flushBlanks has just brought it to zero.
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') {
            // The run ends its line with CR LF, the very line end of the cleaned text.
            sink_(QByteArrayView(data + i, end + 2 - i));
            lineHasText_ = false;
            atLineStart_ = true;
            i = end + 2;
            continue;
        }
        sink_(QByteArrayView(data + i, end - i));
        lineHasText_ = true;
        i = end;
    }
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
        sink_("\r\n");
    lineHasText_ = false;
    pendingBlanks_ = 0;
    atLineStart_ = true;
}

void ResponseCleaner::flushBlanks()
{
    static const QByteArray blanks(4096, ' ');
    // A long gap goes out in slices of the shared buffer: 10000 blanks are sent as 4096, 4096 and
    // 1808.
    while (pendingBlanks_ > 0) {
        const qint64 count = std::min<qint64>(pendingBlanks_, blanks.size());
        sink_(QByteArrayView(blanks.constData(), count));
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
