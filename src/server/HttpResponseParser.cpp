/*
 * Parses an HTTP/1.x response incrementally from bytes that may arrive split at any point. feed()
 * is a state machine over stage_: lines are gathered in line_ for the head, the chunk sizes and
 * the trailers, while body bytes go to body_, where takeBody() collects them. The blank line after
 * the head leads to chooseFraming(), which decides how the end of the body is recognised and so
 * which stage follows. When the connection closes, closeIsProperEnd() tells whether the response
 * had reached a point where it may end.
 */
#include "HttpResponseParser.h"

#include <algorithm>

namespace server {

namespace {

// More hex digits than this cannot be a size any body here reaches.
constexpr qsizetype kMaxChunkSizeDigits = 15;
// Eighteen decimal digits stay below the qint64 limit of about 9.2 * 10^18, so the conversion in
// decimalLength() cannot overflow.
constexpr qsizetype kMaxLengthDigits = 18;

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Doubles as the end mark for the run of digits in takeChunkSizeLine().
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// A header value may hold any visible byte and blanks, never a line break or NUL.
bool isValueText(QByteArrayView value)
{
    // feedLine() strips one CR before the LF, so a line that ended in CR CR LF still holds a CR
    // here and is refused.
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// The comma-separated elements of a list header, blank ones left out.
QList<QByteArray> listElements(const QByteArray &joined)
{
    QList<QByteArray> elements;
    for (const QByteArray &part : joined.split(',')) {
        const QByteArray element = trimmedBlanks(part);
        if (!element.isEmpty())
            elements.append(element);
    }
    return elements;
}

std::optional<qint64> decimalLength(const QByteArray &text)
{
    // The digit test also refuses signs and inner blanks, which toLongLong() might let through:
    // "+5" gives nothing.
    if (text.isEmpty() || text.size() > kMaxLengthDigits || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    return text.toLongLong();
}

} // namespace

void HttpResponseParser::feed(QByteArrayView bytes)
{
    // Each pass uses at least one byte, since a body stage is only entered with remaining_ above
    // zero; that is what ends the loop.
    while (!bytes.isEmpty()) {
        // Stays the whole input for the Complete and Malformed stages, so bytes after the end of
        // the response are dropped.
        qsizetype used = bytes.size();
        switch (stage_) {
        case Stage::Head:
            // headSize_ is not reset after an interim answer, so the limit covers all heads of the
            // exchange together.
            used = feedLine(bytes, kMaxHeadSize - headSize_);
            headSize_ += used;
            break;
        case Stage::ChunkSize:
            // Here the limit is for each line: line_ holds the part of it that came with earlier
            // calls, which counts against the room.
            used = feedLine(bytes, kMaxChunkLineSize - line_.size());
            break;
        case Stage::Trailers:
            used = feedLine(bytes, kMaxHeadSize - trailerSize_);
            trailerSize_ += used;
            break;
        case Stage::LengthBody:
        case Stage::UntilCloseBody:
        case Stage::ChunkData:
            used = feedBody(bytes);
            break;
        case Stage::ChunkDataEnd:
            used = feedChunkDataEnd(bytes);
            break;
        case Stage::Complete:
        case Stage::Malformed:
            break;
        }
        bytes = bytes.sliced(used);
    }
}

// An empty result means only that nothing is buffered now, not that the body has ended.
QByteArray HttpResponseParser::takeBody(qsizetype most)
{
    const qsizetype count = std::min(most, body_.size());
    QByteArray taken = body_.left(count);
    body_.remove(0, count);
    return taken;
}

bool HttpResponseParser::closeIsProperEnd() const
{
    // A body without a length or chunks ends by the close itself; in the other unfinished stages a
    // close means the response was cut.
    return stage_ == Stage::Complete || stage_ == Stage::UntilCloseBody;
}

std::optional<qint64> HttpResponseParser::contentLength() const
{
    if (framing_ != Framing::Length)
        return std::nullopt;
    return length_;
}

// Repeated headers are joined with ", " in the order they came. An absent header and one with an
// empty value both give an empty result, which is why chooseFraming() tests for presence
// separately.
QByteArray HttpResponseParser::header(QByteArrayView name) const
{
    QByteArray joined;
    bool found = false;
    for (const auto &[headerName, value] : headers_) {
        if (headerName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            joined += ", ";
        joined += value;
        found = true;
    }
    return joined;
}

// Gathers the bytes of one line (head, chunk size or trailer) up to its line feed
// and hands the whole line on; a line that outgrows `room` is malformed. Returns
// how many bytes were used.
qsizetype HttpResponseParser::feedLine(QByteArrayView bytes, qsizetype room)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype take = end < 0 ? bytes.size() : end + 1;
    // Tested before the append, so line_ cannot grow past the limit even when no line feed ever
    // comes.
    if (take > room) {
        fail();
        // Claims all the input as used, so that feed() stops.
        return bytes.size();
    }
    line_.append(bytes.first(take));
    if (end < 0)
        return take;

    // line_ is emptied before the line is handled, so the next one starts clean. The line feed
    // goes, and a CR before it if there is one: a lone LF also ends a line.
    QByteArray line = std::exchange(line_, {});
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (stage_ == Stage::Head)
        takeHeadLine(std::move(line));
    else if (stage_ == Stage::ChunkSize)
        takeChunkSizeLine(line);
    else
        takeTrailerLine(line);
    return take;
}

void HttpResponseParser::takeHeadLine(QByteArray line)
{
    if (!statusLineSeen_) {
        statusLineSeen_ = true;
        if (!parseStatusLine(line))
            fail();
        return;
    }
    if (line.isEmpty()) {
        finishHead();
        return;
    }
    // A folded line continues the value above it.
    if (isBlank(line.front())) {
        // A continuation needs a header to belong to; directly after the status line there is
        // none.
        if (headers_.isEmpty() || !isValueText(line)) {
            fail();
            return;
        }
        QByteArray &value = headers_.last().second;
        // The fold becomes a single space; the outer trim removes it again when either side is
        // empty.
        value = trimmedBlanks(value + ' ' + trimmedBlanks(line));
        return;
    }
    if (!parseHeaderLine(line))
        fail();
}

// "HTTP/1.x NNN" with an optional reason after a blank.
bool HttpResponseParser::parseStatusLine(const QByteArray &line)
{
    // The shortest valid line, "HTTP/1.1 200", has 12 characters; checking the size first makes
    // the fixed positions below valid to read.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || (line[7] != '0' && line[7] != '1') || line[8] != ' ')
        return false;
    const QByteArrayView code = QByteArrayView(line).sliced(9, 3);
    if (!std::all_of(code.begin(), code.end(), isDigit) || code[0] < '1' || code[0] > '5')
        return false;
    if (line.size() > 12 && line[12] != ' ')
        return false;
    if (!isValueText(line))
        return false;
    status_ = code.toInt();
    return true;
}

bool HttpResponseParser::parseHeaderLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // Refuses both a line without a colon (-1) and one with an empty name (0).
    if (colon <= 0)
        return false;
    const QByteArrayView name = QByteArrayView(line).first(colon);
    // A blank is no token character, so "Name : value" is refused too.
    if (!std::all_of(name.begin(), name.end(), isTokenChar))
        return false;
    const QByteArrayView value = QByteArrayView(line).sliced(colon + 1);
    if (!isValueText(value))
        return false;
    headers_.append({name.toByteArray(), trimmedBlanks(value)});
    return true;
}

void HttpResponseParser::finishHead()
{
    if (status_ >= 100 && status_ <= 199) {
        // An interim answer; the response follows. A switch of protocols was never
        // asked for.
        if (status_ == 101) {
            fail();
            return;
        }
        // Forgets the interim answer, so that the next line is read as a status line and its
        // headers do not mix with those of the final response.
        headers_.clear();
        status_ = 0;
        statusLineSeen_ = false;
        return;
    }
    chooseFraming();
}

void HttpResponseParser::chooseFraming()
{
    // These statuses end with the head, whatever length or coding the headers state.
    if (status_ == 204 || status_ == 304) {
        framing_ = Framing::NoBody;
        stage_ = Stage::Complete;
        return;
    }

    const bool hasTransferEncoding = std::any_of(headers_.cbegin(), headers_.cend(), [](const auto &header) {
        return header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    });
    // Looked at before Content-Length, so a response with both is framed by its transfer coding
    // and contentLength() gives nothing.
    if (hasTransferEncoding) {
        const QList<QByteArray> codings = listElements(header("Transfer-Encoding"));
        if (codings.isEmpty()) {
            fail();
            return;
        }
        // Only the last coding decides, without its parameters and in any case: "gzip, Chunked" is
        // chunked, "chunked, gzip" runs until the close.
        const QByteArray last = trimmedBlanks(codings.last().split(';').first()).toLower();
        // Any other last coding leaves the end of the body to the connection.
        framing_ = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
        stage_ = framing_ == Framing::Chunked ? Stage::ChunkSize : Stage::UntilCloseBody;
        return;
    }

    const bool hasLength = std::any_of(headers_.cbegin(), headers_.cend(), [](const auto &header) {
        return header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    });
    if (!hasLength) {
        framing_ = Framing::UntilClose;
        stage_ = Stage::UntilCloseBody;
        return;
    }
    // Repeated lengths must all agree; a list counts as repeated headers.
    const QList<QByteArray> values = header("Content-Length").split(',');
    // Values "5" and "5" or a single "5, 5" give 5; "5, 6" fails, and so does "5," because its
    // empty part is no length.
    std::optional<qint64> length;
    for (const QByteArray &value : values) {
        const std::optional<qint64> one = decimalLength(trimmedBlanks(value));
        if (!one || (length && *length != *one)) {
            fail();
            return;
        }
        length = one;
    }
    framing_ = Framing::Length;
    // split() gives at least one part even for an empty value, so length is set once the loop has
    // passed.
    length_ = *length;
    remaining_ = length_;
    // A length of zero is complete at once, as no body byte will come to finish it.
    stage_ = remaining_ > 0 ? Stage::LengthBody : Stage::Complete;
}

// A size in hex, optional blanks, then nothing or extensions after ';'.
void HttpResponseParser::takeChunkSizeLine(const QByteArray &line)
{
    qsizetype digits = 0;
    while (digits < line.size() && hexValue(line[digits]) >= 0)
        ++digits;
    qsizetype first = 0;
    // Leading zeros do not count against the digit limit, but the last digit is kept so that "000"
    // still reads as zero. For "001a;x", digits is 4 and first is 2, which gives 1 * 16 + 10 = 26.
    while (first < digits - 1 && line[first] == '0')
        ++first;
    if (digits == 0 || digits - first > kMaxChunkSizeDigits) {
        fail();
        return;
    }
    qsizetype rest = digits;
    while (rest < line.size() && isBlank(line[rest]))
        ++rest;
    if (rest < line.size() && line[rest] != ';') {
        fail();
        return;
    }

    // At most 15 hex digits remain, so the size stays below 2^60 and fits a qint64.
    qint64 size = 0;
    for (qsizetype i = first; i < digits; ++i)
        size = size * 16 + hexValue(line[i]);
    // The chunk of size zero carries no data and ends the body; only trailers follow.
    if (size == 0) {
        stage_ = Stage::Trailers;
        return;
    }
    remaining_ = size;
    stage_ = Stage::ChunkData;
}

void HttpResponseParser::takeTrailerLine(const QByteArray &line)
{
    // Trailers are read past, not used; the blank line ends the response.
    if (line.isEmpty())
        stage_ = Stage::Complete;
}

qsizetype HttpResponseParser::feedBody(QByteArrayView bytes)
{
    if (stage_ == Stage::UntilCloseBody) {
        body_.append(bytes);
        return bytes.size();
    }
    // Takes no more than the body or chunk still owes; with 3 bytes remaining and 10 given, feed()
    // passes the other 7 to the next stage.
    const qsizetype take = qsizetype(std::min<qint64>(remaining_, bytes.size()));
    body_.append(bytes.first(take));
    remaining_ -= take;
    if (remaining_ == 0)
        stage_ = stage_ == Stage::LengthBody ? Stage::Complete : Stage::ChunkDataEnd;
    return take;
}

// The line end after the data of a chunk: CR LF, or a lone LF.
qsizetype HttpResponseParser::feedChunkDataEnd(QByteArrayView bytes)
{
    // Handles one byte at a time, since CR and LF may come in different calls; carriageReturnSeen_
    // remembers the CR between them. A second CR, or any other byte, means the data did not match
    // the chunk's stated size.
    const char c = bytes.front();
    if (c == '\r' && !carriageReturnSeen_) {
        carriageReturnSeen_ = true;
    } else if (c == '\n') {
        carriageReturnSeen_ = false;
        stage_ = Stage::ChunkSize;
    } else {
        fail();
    }
    return 1;
}

} // namespace server
