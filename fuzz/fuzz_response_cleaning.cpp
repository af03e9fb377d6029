// The cleaning and judging of a server response, fed whole and in random pieces.

#include "FuzzCheck.h"
#include "server/ResponseCleaning.h"

#include <QByteArray>
#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The raw lines as the response format defines them: a line ends at CR, at CR LF
// (one break) or at a lone LF; the end of the data ends a last, unfinished line.
QList<QByteArray> rawLines(const QByteArray &raw)
{
    QList<QByteArray> lines;
    QByteArray line;
    bool open = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' || c == '\n') {
            lines.append(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            continue;
        }
        line.append(c);
        open = true;
    }
    if (open)
        lines.append(line);
    return lines;
}

QByteArray referenceClean(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (QByteArray line : lines) {
        line.replace('\t', QByteArray());
        qsizetype begin = 0;
        qsizetype end = line.size();
        while (begin < end && line[begin] == ' ')
            ++begin;
        while (end > begin && line[end - 1] == ' ')
            --end;
        if (end > begin)
            out += line.mid(begin, end - begin) + "\r\n";
    }
    return out;
}

bool referenceIsError(const QByteArray &cleaned)
{
    const qsizetype lineEnd = cleaned.indexOf('\r');
    const QByteArray first = lineEnd < 0 ? cleaned : cleaned.left(lineEnd);
    return first.size() >= 2 && first.contains("***");
}

void checkCleanedForm(const QByteArray &cleaned)
{
    FUZZ_CHECK(!cleaned.contains('\t'));
    FUZZ_CHECK(cleaned.isEmpty() || cleaned.endsWith("\r\n"));
    qsizetype start = 0;
    while (start < cleaned.size()) {
        const qsizetype end = cleaned.indexOf("\r\n", start);
        FUZZ_CHECK(end > start); // a line, not empty, ended by CR LF
        const QByteArray line = cleaned.mid(start, end - start);
        FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
        FUZZ_CHECK(line.front() != ' ' && line.back() != ' ');
        start = end + 2;
    }
}

// Cuts the data into pieces of 0 to 64 bytes, empty pieces included, from a seed.
QList<QByteArrayView> randomPieces(const QByteArray &data, std::uint32_t seed)
{
    QList<QByteArrayView> pieces;
    std::uint32_t state = seed | 1u;
    qsizetype at = 0;
    while (at < data.size()) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype length = std::min<qsizetype>(qsizetype(state % 65), data.size() - at);
        pieces.append(QByteArrayView(data).sliced(at, length));
        at += length;
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));

    const QList<QByteArray> lines = rawLines(raw);
    const QByteArray cleaned = server::cleanResponse(raw);
    FUZZ_CHECK(cleaned == referenceClean(lines));
    checkCleanedForm(cleaned);
    FUZZ_CHECK(server::cleanResponse(cleaned) == cleaned);

    // In pieces: the same bytes, one line start per raw line, the same verdict.
    QByteArray streamed;
    qsizetype lineStarts = 0;
    server::ResponseCleaner cleaner([&streamed](QByteArrayView piece) { streamed.append(piece); },
                                    [&lineStarts] { ++lineStarts; });
    for (const QByteArrayView piece : randomPieces(raw, seed))
        cleaner.feed(piece);
    cleaner.finish();
    FUZZ_CHECK(streamed == cleaned);
    FUZZ_CHECK(lineStarts == lines.size());

    const bool isError = server::isErrorResponse(cleaned);
    FUZZ_CHECK(isError == referenceIsError(cleaned));
    server::ErrorLineScan scan;
    for (const QByteArrayView piece : randomPieces(cleaned, ~seed))
        scan.feed(piece);
    FUZZ_CHECK(scan.isErrorResponse() == isError);
    FUZZ_CHECK(scan.lineComplete() == !cleaned.isEmpty());
    return 0;
}
