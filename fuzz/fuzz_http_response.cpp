// The HTTP response reader, fed any bytes whole and in random pieces, and fed
// chunked bodies it must decode exactly, whole or cut anywhere.

#include "FuzzCheck.h"
#include "server/HttpResponseParser.h"

#include <QByteArray>
#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;
using server::HttpResponseParser;

// A small generator whose numbers depend on the seed alone, so a failing input fails the same way
// when it is run again.
class XorShift {
public:
    // A state of zero would stay zero for ever, so the lowest bit is set. Seeds 4 and 5 therefore
    // give the same sequence.
    explicit XorShift(std::uint32_t seed)
        : state_(seed | 1u)
    {
    }
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_;
};

// All that a caller can observe after a parse; the defaulted comparison covers every field, so one
// difference between two ways of feeding is enough to fail.
struct Result {
    bool malformed = false;
    bool headComplete = false;
    bool bodyComplete = false;
    bool closeIsProperEnd = false;
    int status = 0;
    QByteArray body;

    bool operator==(const Result &) const = default;
};

// Feeds the bytes in pieces of 0 to 64 bytes (all at once for seed 0), taking the
// body as it comes in small bites, as the fetch does.
Result parse(const QByteArray &bytes, std::uint32_t seed, HttpResponseParser::Framing *framing = nullptr,
             std::optional<qint64> *length = nullptr)
{
    HttpResponseParser parser;
    Result result;
    if (seed == 0) {
        parser.feed(bytes);
    } else {
        XorShift random(seed);
        qsizetype at = 0;
        while (at < bytes.size()) {
            // A piece may be empty, which also tries feed with no bytes; the min keeps the last
            // piece within the input.
            const qsizetype piece = std::min<qsizetype>(qsizetype(random.next() % 65), bytes.size() - at);
            parser.feed(QByteArrayView(bytes).sliced(at, piece));
            at += piece;
            result.body += parser.takeBody(qsizetype(random.next() % 100));
        }
    }
    // The body is never longer than the input, so this limit takes all that remains, and nothing
    // may be left afterwards.
    result.body += parser.takeBody(bytes.size() + 1);
    FUZZ_CHECK(parser.bodyAvailable() == 0);
    result.malformed = parser.malformed();
    result.headComplete = parser.headComplete();
    result.bodyComplete = parser.bodyComplete();
    result.closeIsProperEnd = parser.closeIsProperEnd();
    // The status is asked for only once the head is complete; until then 0 stands for none.
    result.status = parser.headComplete() ? parser.status() : 0;
    if (framing)
        *framing = parser.framing();
    if (length)
        *length = parser.contentLength();
    return result;
}

void checkAnyBytes(const QByteArray &bytes, std::uint32_t seed)
{
    HttpResponseParser::Framing framing{};
    std::optional<qint64> length;
    const Result whole = parse(bytes, 0, &framing, &length);
    // Where the input is cut must not matter: feeding in pieces has to end in the same state as
    // feeding all at once.
    FUZZ_CHECK(parse(bytes, seed) == whole);
    FUZZ_CHECK(whole.body.size() <= bytes.size());
    FUZZ_CHECK(!whole.malformed || !whole.bodyComplete);
    FUZZ_CHECK(whole.headComplete || whole.body.isEmpty());
    // A complete head carries a final status, so an interim 1xx must not be reported as the
    // answer.
    FUZZ_CHECK(!whole.headComplete || (whole.status >= 200 && whole.status <= 599));
    FUZZ_CHECK(!whole.bodyComplete || !length || whole.body.size() == *length);
    FUZZ_CHECK(!whole.closeIsProperEnd || whole.bodyComplete || framing == HttpResponseParser::Framing::UntilClose);
}

QByteArray chunked(const QByteArray &payload, XorShift &random)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"_ba;
    qsizetype at = 0;
    while (at < payload.size()) {
        // At least 1, because a chunk of size zero would end the body early.
        const qsizetype size = std::min<qsizetype>(qsizetype(1 + random.next() % 64), payload.size() - at);
        QByteArray hex = QByteArray::number(size, 16);
        // Sizes are written in either letter case: 58 is "3a" or "3A".
        if (random.next() % 2)
            hex = hex.toUpper();
        out += hex + (random.next() % 3 == 0 ? ";x=y\r\n" : "\r\n") + payload.mid(at, size) + "\r\n";
        at += size;
    }
    // Half of the bodies end with a trailer field, which must not turn up in the decoded payload.
    return out + (random.next() % 2 ? "0\r\n\r\n" : "0\r\nT: 1\r\n\r\n");
}

void checkChunkedRoundTrip(const QByteArray &payload, std::uint32_t seed)
{
    XorShift random(seed);
    // One generator serves the encoding, the cut and the feeding seed in turn, so an extra draw in
    // chunked changes all that follows.
    const QByteArray encoded = chunked(payload, random);
    // The + 1 lets the cut fall at the very end too, so that complete responses are tried as well.
    const qsizetype cut = qsizetype(random.next() % std::uint32_t(encoded.size() + 1));
    const QByteArray delivered = encoded.left(cut);
    const Result result = parse(delivered, random.next());
    FUZZ_CHECK(!result.malformed);
    FUZZ_CHECK(payload.startsWith(result.body));
    // Even a response that lacks only its last byte counts as incomplete.
    FUZZ_CHECK(result.bodyComplete == (cut == encoded.size()));
    FUZZ_CHECK(result.closeIsProperEnd == result.bodyComplete);
    FUZZ_CHECK(!result.bodyComplete || result.body == payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const bool roundTrip = input.ConsumeBool();
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray bytes(reinterpret_cast<const char *>(rest.data()), qsizetype(rest.size()));
    if (roundTrip)
        checkChunkedRoundTrip(bytes, seed);
    else
        checkAnyBytes(bytes, seed);
    return 0;
}
