/*
 * Feeds canned HTTP/1.x replies to HttpResponseParser and checks how it frames the body, what
 * status it reports and how it joins header lines. Each row of the data table holds the bytes a
 * connection delivered before closing, and parseInPieces pushes them through a new parser in
 * chosen pieces, taking body bytes along the way. verdictOf then reduces the parser's flags to one
 * word that a row can name. The framing test repeats this for several ways of cutting the same
 * input, so the expected result must not depend on where reads happen to end.
 */
#include "server/HttpResponseParser.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using server::HttpResponseParser;

namespace {

// What a connection that closes after the fed bytes leaves behind.
QString verdictOf(const HttpResponseParser &parser)
{
    // Asked first because a parser can be malformed with its head already complete: a bad chunk
    // size after a good head still expects "malformed", with status 200.
    if (parser.malformed())
        return u"malformed"_s;
    if (!parser.headComplete())
        return u"no head"_s;
    // The last three answers differ only in what the close means: nothing was missing, the close
    // itself ends the body, or bytes that were announced never came.
    if (parser.bodyComplete())
        return u"complete"_s;
    if (parser.closeIsProperEnd())
        return u"until close"_s;
    return u"cut"_s;
}

// What one run yields. The status stays 0 until a final head is complete, so 0 in a row means that
// no usable head was seen.
struct Outcome {
    QString verdict;
    int status = 0;
    QByteArray body;
};

// Cuts are offsets into the bytes, ascending and within their size, since each piece runs from the
// previous cut to the next. With cuts {3, 8} the pieces are 0 to 3, 3 to 8 and 8 to the end; with
// no cuts everything goes in by the final feed.
Outcome parseInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    HttpResponseParser parser;
    QByteArray body;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        parser.feed(QByteArrayView(bytes).sliced(at, cut - at));
        // Taken as it comes, as the fetch does.
        body += parser.takeBody(7);
        at = cut;
    }
    parser.feed(QByteArrayView(bytes).sliced(at));
    // The limit is larger than the whole input, so this last take is never what shortens the body.
    body += parser.takeBody(bytes.size() + 1);
    // The status is read only once the head is complete; before that the outcome carries 0.
    return {verdictOf(parser), parser.headComplete() ? parser.status() : 0, body};
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"_ba;
// Two chunks of 5 and 7 bytes make the 12-byte "hello, world". The second size line carries an
// extension and the last chunk is followed by a trailer, giving the rows below a place to cut in
// every part of the syntax.
const QByteArray kChunkedBody = "5\r\nhello\r\n7;name=value\r\n, world\r\n0\r\nX-Check: 1\r\n\r\n"_ba;

// Each header passed in must bring its own CR LF, because only the blank line that ends the head
// is added here. Empty headers give a reply without any length.
QByteArray lengthReply(const QByteArray &lengthHeaders, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\n" + lengthHeaders + "\r\n" + body;
}

} // namespace

// Qt Test runs the private slots in order and calls framesTheBody once for each row that
// framesTheBody_data adds.
class TestHttpResponseParser : public QObject {
    Q_OBJECT
private slots:
    void framesTheBody_data();
    void framesTheBody();
    void headerValues();
};

void TestHttpResponseParser::framesTheBody_data()
{
    QTest::addColumn<QByteArray>("bytes"); // everything the connection delivered before it closed
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("status"); // 0: no head
    QTest::addColumn<QByteArray>("body");

    const QByteArray chunked = kChunkedHead + kChunkedBody;
    // Gives the reply up to, but not including, the marker, plus extra bytes of the marker itself.
    // The search starts behind the head so that header text cannot match. For example "\r\n7" with
    // extra 1 keeps the CR after "hello" and drops the LF.
    const auto chunkedUpTo = [&](const char *marker, int extra = 0) {
        return chunked.left(chunked.indexOf(marker, kChunkedHead.size()) + extra);
    };
    QTest::newRow("chunked, whole") << chunked << u"complete"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, nothing after the head") << kChunkedHead << u"cut"_s << 200 << QByteArray();
    QTest::newRow("chunked, cut in the first size line") << kChunkedHead + "5"_ba << u"cut"_s << 200 << QByteArray();
    QTest::newRow("chunked, cut in chunk extensions") << chunkedUpTo("=value") << u"cut"_s << 200 << "hello"_ba;
    QTest::newRow("chunked, cut in chunk data") << chunkedUpTo("lo\r\n") << u"cut"_s << 200 << "hel"_ba;
    QTest::newRow("chunked, cut before the CR LF after data") << chunkedUpTo("\r\n7") << u"cut"_s << 200 << "hello"_ba;
    QTest::newRow("chunked, cut between CR and LF after data")
        << chunkedUpTo("\r\n7", 1) << u"cut"_s << 200 << "hello"_ba;
    QTest::newRow("chunked, cut before the last chunk") << chunkedUpTo("0\r\n") << u"cut"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, cut in the last chunk's line")
        << chunkedUpTo("0\r\n", 1) << u"cut"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, cut before the trailers") << chunkedUpTo("X-Check") << u"cut"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, cut in a trailer") << chunkedUpTo(": 1") << u"cut"_s << 200 << "hello, world"_ba;
    // The trailer line is whole here, but the empty line that ends the trailers is missing, so
    // having all the data is not enough for "complete".
    QTest::newRow("chunked, cut before the final CR LF") << chunked.chopped(2) << u"cut"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, cut between the final CR and LF")
        << chunked.chopped(1) << u"cut"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, no trailers")
        << kChunkedHead + "3\r\nabc\r\n0\r\n\r\n"_ba << u"complete"_s << 200 << "abc"_ba;
    QTest::newRow("chunked, bytes after the end are ignored")
        << chunked + "5\r\nextra\r\n"_ba << u"complete"_s << 200 << "hello, world"_ba;
    QTest::newRow("chunked, bare LF line ends")
        << "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n"_ba << u"complete"_s << 200 << "abc"_ba;
    // "0000A" is 10 and "1f" is 31, matching the ten digits and the 31 letters. The blank after
    // "1f" is accepted, unlike the text after a blank in "5 x" further down.
    QTest::newRow("chunked, hex sizes with capitals and leading zeros")
        << kChunkedHead + "0000A\r\n0123456789\r\n1f \r\n"_ba + QByteArray(31, 'x') + "\r\n0\r\n\r\n"_ba
        << u"complete"_s << 200 << "0123456789"_ba + QByteArray(31, 'x');
    // The four data bytes are 00, 80, FF and a CR. The data has to be counted, not searched for a
    // line end, or that last CR would be taken for the start of the CR LF that follows it.
    QTest::newRow("chunked, zero and bytes above 127 in data")
        << kChunkedHead + "4\r\n\0\x80\xff\r\r\n0\r\n\r\n"_ba << u"complete"_s << 200 << "\0\x80\xff\r"_ba;
    // Repeated Transfer-Encoding lines act as one list whose last entry decides, and its capital
    // letter makes no difference.
    QTest::newRow("chunked as the last of several codings")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: Chunked\r\n\r\n"_ba + kChunkedBody
        << u"complete"_s << 200 << "hello, world"_ba;
    // Framed by the length of 3, the body would have been the raw bytes "5\r\n".
    QTest::newRow("chunked wins over Content-Length")
        << "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"_ba + kChunkedBody
        << u"complete"_s << 200 << "hello, world"_ba;
    // Here gzip is the last coding, so the bytes are neither split into chunks nor unpacked and
    // come out as they arrived.
    QTest::newRow("another last coding runs until close")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nraw"_ba << u"until close"_s << 200 << "raw"_ba;

    // In this group the head is good and the chunk framing breaks, which is why the status remains
    // 200.
    QTest::newRow("chunk size not hex") << kChunkedHead + "xyz\r\n"_ba << u"malformed"_s << 200 << QByteArray();
    QTest::newRow("chunk size empty") << kChunkedHead + "\r\nhello\r\n"_ba << u"malformed"_s << 200 << QByteArray();
    QTest::newRow("chunk size negative") << kChunkedHead + "-5\r\n"_ba << u"malformed"_s << 200 << QByteArray();
    QTest::newRow("chunk size followed by text")
        << kChunkedHead + "5 x\r\n"_ba << u"malformed"_s << 200 << QByteArray();
    // Sixteen hex digits, 16 to the power 15 or 2 to the power 60. A signed 64-bit integer could
    // hold it, so the parser's bound on sizes is tighter than that type.
    QTest::newRow("chunk size overlong") << kChunkedHead + "1000000000000000\r\n"_ba << u"malformed"_s << 200
                                         << QByteArray();
    // The size itself is a valid 5, but with "5;" in front the line is two bytes longer than
    // kMaxChunkLineSize.
    QTest::newRow("chunk size line overlong")
        << kChunkedHead + "5;" + QByteArray(HttpResponseParser::kMaxChunkLineSize, 'e') + "\r\nhello\r\n"_ba
        << u"malformed"_s << 200 << QByteArray();
    // After the fifth byte a line end is due and "!" comes instead. The five bytes already
    // delivered remain available although the reply is malformed.
    QTest::newRow("chunk data longer than its size")
        << kChunkedHead + "5\r\nhello!\r\n0\r\n\r\n"_ba << u"malformed"_s << 200 << "hello"_ba;
    QTest::newRow("CR after chunk data without LF")
        << kChunkedHead + "5\r\nhello\r\r0\r\n\r\n"_ba << u"malformed"_s << 200 << "hello"_ba;

    const QByteArray ten = "0123456789"_ba;
    QTest::newRow("length, whole") << lengthReply("Content-Length: 10\r\n"_ba, ten) << u"complete"_s << 200 << ten;
    QTest::newRow("length, short") << lengthReply("Content-Length: 10\r\n"_ba, ten.left(9)) << u"cut"_s << 200
                                   << ten.left(9);
    QTest::newRow("length, nothing after the head")
        << lengthReply("Content-Length: 10\r\n"_ba, {}) << u"cut"_s << 200 << QByteArray();
    // The body stops at the announced 4 bytes; the other six are dropped without making the reply
    // malformed.
    QTest::newRow("length, more bytes than announced")
        << lengthReply("Content-Length: 4\r\n"_ba, ten) << u"complete"_s << 200 << "0123"_ba;
    QTest::newRow("length 0") << lengthReply("Content-Length: 0\r\n"_ba, {}) << u"complete"_s << 200 << QByteArray();
    // Header names match in any case, and the lines and the list together give 10 three times.
    // Equal repeats count as one length, while the rows below show that a differing one spoils the
    // head.
    QTest::newRow("length repeated, equal")
        << lengthReply("Content-Length: 10\r\ncontent-length: 10, 10\r\n"_ba, ten) << u"complete"_s << 200 << ten;
    QTest::newRow("length repeated, different")
        << lengthReply("Content-Length: 10\r\nContent-Length: 9\r\n"_ba, ten) << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("length in a list, different")
        << lengthReply("Content-Length: 10, 9\r\n"_ba, ten) << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("length not a number") << lengthReply("Content-Length: ten\r\n"_ba, ten) << u"malformed"_s << 0
                                         << QByteArray();
    QTest::newRow("length negative") << lengthReply("Content-Length: -1\r\n"_ba, ten) << u"malformed"_s << 0
                                     << QByteArray();
    QTest::newRow("length with text after")
        << lengthReply("Content-Length: 10x\r\n"_ba, ten) << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("length empty") << lengthReply("Content-Length:\r\n"_ba, ten) << u"malformed"_s << 0 << QByteArray();
    // The value exceeds what a signed 64-bit integer holds, so it must be refused rather than
    // wrapped round.
    QTest::newRow("length overlong") << lengthReply("Content-Length: 1000000000000000000000\r\n"_ba, ten)
                                     << u"malformed"_s << 0 << QByteArray();

    // Without length or chunks only the close can end the body, so such a reply is never "cut",
    // even when nothing follows the head.
    QTest::newRow("no length, until close") << lengthReply({}, ten) << u"until close"_s << 200 << ten;
    QTest::newRow("no length, empty") << lengthReply({}, {}) << u"until close"_s << 200 << QByteArray();
    QTest::newRow("HTTP/1.0, until close") << "HTTP/1.0 200 OK\r\n\r\nold"_ba << u"until close"_s << 200 << "old"_ba;
    QTest::newRow("204 has no body") << "HTTP/1.1 204 No Content\r\n\r\nstray"_ba << u"complete"_s << 204
                                     << QByteArray();
    // The status outranks the header: no bytes are awaited although 10 are announced.
    QTest::newRow("304 has no body, whatever its length")
        << "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"_ba << u"complete"_s << 304 << QByteArray();
    QTest::newRow("404 page") << "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"_ba << u"complete"_s << 404
                              << "gone"_ba;
    // Both 1xx heads are passed over, the second with a header of its own, and the status reported
    // is that of the reply behind them.
    QTest::newRow("interim answers skipped")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n"_ba
            + lengthReply("Content-Length: 10\r\n"_ba, ten)
        << u"complete"_s << 200 << ten;
    // An interim answer does not count as the head, so its 100 is not reported.
    QTest::newRow("cut after an interim answer")
        << "HTTP/1.1 100 Continue\r\n\r\n"_ba << u"no head"_s << 0 << QByteArray();
    QTest::newRow("101 never asked for") << "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"_ba
                                         << u"malformed"_s << 0 << QByteArray();

    QTest::newRow("nothing") << QByteArray() << u"no head"_s << 0 << QByteArray();
    QTest::newRow("cut in the status line") << "HTTP/1.1 20"_ba << u"no head"_s << 0 << QByteArray();
    QTest::newRow("cut in the headers") << "HTTP/1.1 200 OK\r\nContent-Le"_ba << u"no head"_s << 0 << QByteArray();
    QTest::newRow("cut before the blank line")
        << "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"_ba << u"no head"_s << 0 << QByteArray();
    QTest::newRow("status without reason") << "HTTP/1.1 200\r\n\r\nx"_ba << u"until close"_s << 200 << "x"_ba;
    QTest::newRow("not HTTP") << "<html>hello</html>\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("HTTP/2 status line") << "HTTP/2 200 OK\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("HTTP/1.2") << "HTTP/1.2 200 OK\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("two-digit status") << "HTTP/1.1 20 OK\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("status out of range") << "HTTP/1.1 600 Odd\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("status glued to reason") << "HTTP/1.1 200OK\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("blank line before the status line")
        << "\r\nHTTP/1.1 200 OK\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("header without colon")
        << "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("blank before the colon")
        << "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("folded line first") << "HTTP/1.1 200 OK\r\n X: 1\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    QTest::newRow("empty Transfer-Encoding")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\n"_ba << u"malformed"_s << 0 << QByteArray();
    // The padding alone fills kMaxHeadSize, so the rest of the head takes it over the limit.
    const QByteArray bigHeader = "X-Pad: " + QByteArray(HttpResponseParser::kMaxHeadSize, 'p') + "\r\n";
    QTest::newRow("head over the limit") << "HTTP/1.1 200 OK\r\n"_ba + bigHeader + "\r\n"_ba << u"malformed"_s << 0
                                         << QByteArray();
    // The status line takes 17 bytes, the name with its blank 7, and the two line ends 4, so this
    // head is 72 bytes below kMaxHeadSize.
    const QByteArray fullHeader = "X-Pad: " + QByteArray(HttpResponseParser::kMaxHeadSize - 100, 'p') + "\r\n";
    QTest::newRow("head near the limit") << "HTTP/1.1 200 OK\r\n"_ba + fullHeader + "\r\nx"_ba << u"until close"_s
                                         << 200 << "x"_ba;
}

// The same bytes give the same result whether they come at once, one at a time or
// split at any one point.
void TestHttpResponseParser::framesTheBody()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, verdict);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    const Outcome whole = parseInPieces(bytes, {});
    QCOMPARE(whole.verdict, verdict);
    QCOMPARE(whole.status, status);
    QCOMPARE(whole.body, body);

    // Offsets 1 to size - 1 make every piece one byte long, the last one going in by the final
    // feed. Inputs of no or one byte give an empty list.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        everyByte.append(i);
    const Outcome byteByByte = parseInPieces(bytes, everyByte);
    QCOMPARE(byteByByte.verdict, verdict);
    QCOMPARE(byteByByte.status, status);
    QCOMPARE(byteByByte.body, body);

    // Trying every split parses the whole input once per byte, so the work grows with the square
    // of the size; the rows with padded heads would be slow.
    if (bytes.size() > 1024)
        return;
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        const Outcome split = parseInPieces(bytes, {cut});
        QVERIFY2(split.verdict == verdict && split.status == status && split.body == body,
                 qPrintable(u"split at %1"_s.arg(cut)));
    }
}

// Checks how header lines are looked up and merged, which the framing table does not show. The
// interim answer carries a Content-Type of its own that must not leak into the final reply.
void TestHttpResponseParser::headerValues()
{
    HttpResponseParser parser;
    parser.feed("HTTP/1.1 100 Continue\r\nContent-Type: early\r\n\r\n"
                "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nX-List: a\r\nx-list:  b \r\n"
                "X-Folded: one\r\n\t two\r\nContent-Length: 3\r\nX-Empty:\r\n\r\nabc"_ba);
    QVERIFY(parser.bodyComplete());
    QCOMPARE(parser.header("Content-Type"), "text/plain"_ba);
    // Repeated lines are joined with a comma and a blank in order of arrival, after the blanks
    // around each value are trimmed.
    QCOMPARE(parser.header("X-LIST"), "a, b"_ba);
    // The line break and the leading blanks of the continuation line shrink to one blank.
    QCOMPARE(parser.header("X-Folded"), "one two"_ba);
    // An empty header and an absent one compare equal here, so the caller cannot tell them apart
    // by this value.
    QCOMPARE(parser.header("X-Empty"), QByteArray());
    QCOMPARE(parser.header("Location"), QByteArray());
    QCOMPARE(parser.framing(), HttpResponseParser::Framing::Length);
    QCOMPARE(parser.contentLength(), std::optional<qint64>(3));

    HttpResponseParser chunked;
    chunked.feed(kChunkedHead);
    QCOMPARE(chunked.framing(), HttpResponseParser::Framing::Chunked);
    // A chunked reply has no length to report, not a length of 0.
    QVERIFY(!chunked.contentLength());
}

// Runs under a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHttpResponseParser)
#include "test_httpresponseparser.moc"
