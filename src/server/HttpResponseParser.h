#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace server {

// Reads one HTTP/1.0 or HTTP/1.1 response from the bytes of a connection as they
// arrive, in pieces of any size; it does no I/O. It skips interim (1xx) answers,
// decodes a chunked body and knows from the framing whether the body is whole:
// with a length or in chunks only when the last byte of it came, without either
// only when the connection closes. Everything after the response is ignored.
class HttpResponseParser {
public:
    // The head of one response, interim answers included, may not be longer.
    static constexpr qsizetype kMaxHeadSize = 64 * 1024;
    // A chunk-size line (size and extensions) may not be longer.
    static constexpr qsizetype kMaxChunkLineSize = 8 * 1024;

    enum class Framing {
        Unknown, // the head has not ended yet
        NoBody, // 204, 304
        Length, // Content-Length
        Chunked, // Transfer-Encoding whose last coding is chunked
        UntilClose, // neither: the body ends with the connection
    };

    void feed(QByteArrayView bytes);

    // The body bytes received and decoded, not yet taken.
    qsizetype bodyAvailable() const { return body_.size(); }
    QByteArray takeBody(qsizetype most);

    bool headComplete() const { return framing_ != Framing::Unknown; }
    bool malformed() const { return stage_ == Stage::Malformed; }
    // The framing says the last byte of the body has come.
    bool bodyComplete() const { return stage_ == Stage::Complete; }
    // A connection that closes now leaves a whole response behind.
    bool closeIsProperEnd() const;

    int status() const { return status_; }
    Framing framing() const { return framing_; }
    // The announced length of the body, for a body framed by Content-Length.
    std::optional<qint64> contentLength() const;
    // The values of every header of this name (case-insensitive), joined by ", ";
    // empty when there is none.
    QByteArray header(QByteArrayView name) const;

private:
    enum class Stage {
        Head,
        LengthBody,
        UntilCloseBody,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        Complete,
        Malformed
    };

    qsizetype feedLine(QByteArrayView bytes, qsizetype limit);
    void takeHeadLine(QByteArray line);
    bool parseStatusLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    void finishHead();
    void chooseFraming();
    void takeChunkSizeLine(const QByteArray &line);
    void takeTrailerLine(const QByteArray &line);
    qsizetype feedBody(QByteArrayView bytes);
    qsizetype feedChunkDataEnd(QByteArrayView bytes);
    void fail() { stage_ = Stage::Malformed; }

    Stage stage_ = Stage::Head;
    Framing framing_ = Framing::Unknown;
    int status_ = 0;
    QList<std::pair<QByteArray, QByteArray>> headers_;
    QByteArray line_;
    qsizetype headSize_ = 0;
    qsizetype trailerSize_ = 0;
    bool statusLineSeen_ = false;
    bool carriageReturnSeen_ = false;
    qint64 length_ = 0;
    qint64 remaining_ = 0;
    QByteArray body_;
};

} // namespace server
