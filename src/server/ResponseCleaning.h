#pragma once

#include "base/Turn.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace server {

// Cleans a response as it streams past: every tab removed, blanks removed from
// both ends of each line, empty lines dropped, each kept line ended by CR LF. A
// line ends at CR, CR LF or a lone LF. Memory stays bounded whatever the length
// of a line.
class ResponseCleaner {
public:
    using Sink = std::function<void(QByteArrayView)>;

    // lineStart runs once as each raw line begins; sink receives the cleaned bytes,
    // lines that need no change in one piece per piece fed.
    ResponseCleaner(Sink sink, std::function<void()> lineStart = {});

    void feed(QByteArrayView bytes);
    // Ends the last line when the response does not end with a line break.
    void finish();

private:
    static qsizetype nextRunStop(const char *data, qsizetype from, qsizetype size);
    void pass(const char *bytes, qsizetype count);
    void flushPassed();
    // Bytes that are not the input's own (a line end, blanks kept from an earlier piece).
    void send(QByteArrayView bytes);
    void endLine();
    void flushBlanks(const char *data, qsizetype textAt);

    Sink sink_;
    std::function<void()> lineStart_;
    bool atLineStart_ = true;
    bool afterCarriageReturn_ = false;
    bool lineHasText_ = false;
    qint64 pendingBlanks_ = 0;
    // Bytes of the piece being fed that go out unchanged, not yet handed to the sink.
    QByteArrayView passed_;
};

// Cleans a whole response held in memory.
QByteArray cleanResponse(QByteArrayView raw);

// Tells an error response by the first line of the cleaned response: at least two
// characters holding "***". Fed the line in pieces, so the line can be of any
// length.
class ErrorLineScan {
public:
    // Feeds bytes of the cleaned response; stops looking at the first line break.
    void feed(QByteArrayView bytes);
    bool lineComplete() const { return lineEnded_; }
    bool isErrorResponse() const { return length_ >= 2 && marker_; }

private:
    qint64 length_ = 0;
    int starsInRow_ = 0;
    bool marker_ = false;
    bool lineEnded_ = false;
};

bool isErrorResponse(QByteArrayView cleaned);

// Writes the cleaned copy of the raw response file, giving a turn as each raw line
// begins. Local file failures raise numbered base::Failure.
void cleanResponseFile(const QString &rawPath, const QString &cleanedPath, const base::Turn &turn);

} // namespace server
