#include "LoopbackServer.h"
#include "TestCertificates.h"

#include "base/Failure.h"
#include "base/Session.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = LoopbackServer::Behaviour;

namespace {

class RecordingProgress : public base::Progress {
public:
    void start(base::ProgressStep step, qint64 total) override
    {
        QCOMPARE(step, base::ProgressStep::Download);
        totals.append(total);
    }
    void advance(qint64 done) override
    {
        advances.append(done);
        if (onAdvance)
            onAdvance(done);
    }
    void finish() override { ++finished; }

    QList<qint64> totals;
    QList<qint64> advances;
    int finished = 0;
    std::function<void(qint64)> onAdvance;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>"_ba;
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray bodyOfLength(int length)
{
    QByteArray body(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        body[i] = char('a' + i % 26);
    return body;
}

// A chunked reply of `body` in chunks of `chunkSize` bytes, with a trailer.
QByteArray chunkedReply(const QByteArray &body, int chunkSize)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"_ba;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray chunk = body.mid(at, chunkSize);
        reply += QByteArray::number(chunk.size(), 16) + ";part\r\n" + chunk + "\r\n";
    }
    return reply + "0\r\nX-Checked: yes\r\n\r\n"_ba;
}

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// `body` in the zlib format ("deflate" as HTTP names it) and in the gzip format.
QByteArray zlibCoded(const QByteArray &body)
{
    return qCompress(body).mid(4);
}

QByteArray gzipCoded(const QByteArray &body)
{
    const QByteArray zlib = zlibCoded(body);
    const QByteArray deflated = zlib.mid(2, zlib.size() - 6);
    return "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"_ba + deflated + littleEndian32(crc32Of(body))
        + littleEndian32(quint32(body.size()));
}

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The value of a parameter of a Digest header, quoted or not.
QByteArray digestParameter(const QByteArray &header, const QByteArray &name)
{
    const QRegularExpression pattern(u"[ ,]%1=(\"([^\"]*)\"|([^ ,\r]*))"_s.arg(QString::fromLatin1(name)));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return {};
    return (match.capturedLength(2) > 0 ? match.captured(2) : match.captured(3)).toLatin1();
}

QByteArray headerLine(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.trimmed();
    }
    return {};
}

// Made once for the whole run: openssl takes a moment.
const TestCertificates &testCertificates()
{
    static const TestCertificates certificates;
    return certificates;
}

// The environment variable keeps the value it had before the test.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : name_(name)
        , hadValue_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (hadValue_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *name_;
    bool hadValue_;
    QByteArray old_;
};

// One fetch against the loopback server, with the seams it needs.
struct FetchRig {
    FetchRig(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
             std::optional<LoopbackServer::Tls> tls = std::nullopt)
        : server(address, std::move(tls))
    {
    }

    QTemporaryDir dir;
    LoopbackServer server;
    base::Session session;
    // The window's flag that the operation may go on, which holds the transfer.
    bool proceed = true;
    RecordingProgress progress;
    int turns = 0;
    std::function<void()> onTurn;
    // The window's wiring: failure texts in the language of the moment, and the
    // transfer held while the operation may not go on.
    server::HttpFetch fetch{base::Turn([this] {
                                ++turns;
                                if (onTurn)
                                    onTurn();
                            }),
                            progress, [this] { return int(session.intLanguage); }, [this] { return !proceed; }};
    QString target = dir.filePath(u"tempcorvmg.mx"_s);

    void run() { fetch.FetchUrlToFile(server.endpoint() + "z=1&st=2"_ba, target); }
};

} // namespace

class TestFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writesTheBodyInChunks_data();
    void writesTheBodyInChunks();
    void waitOnTheSocketGivesTurns();
    void sinkThatIsBehindHoldsTheTransfer();
    void bodyOverTheBound_data();
    void bodyOverTheBound();
    void wholeBodiesOfEveryFraming_data();
    void wholeBodiesOfEveryFraming();
    void replacesAnOldTargetFile();
    void everyHopSendsAFreshUncachedRequest();
    void goesThroughTheSystemProxy_data();
    void goesThroughTheSystemProxy();
    void proxyThatAsksForCredentials_data();
    void proxyThatAsksForCredentials();
    void redirectTargets_data();
    void redirectTargets();
    void redirectWithBlanksAndUtf8IsFollowed();
    void answersThatAreNoResponse_data();
    void answersThatAreNoResponse();
    void ipv6LiteralHost();
    void compressedBodies_data();
    void compressedBodies();
    void certificates_data();
    void certificates();
    void encryptedBodyWithoutLengthIsRefused();
    void failureCauses_data();
    void failureCauses();
    void failureWithoutResponse_data();
    void failureWithoutResponse();
    void failureTextsOfEveryLanguage_data();
    void failureTextsOfEveryLanguage();
    void httpsWithoutTlsIsUrlFailure();
    void targetThatCannotBeCreated();
    void pausesWhileProceedIsFalse();
    void idleServerBeforeHeadersFailsAsUrlFailure();
    void bodyCutShortIsUrlFailure_data();
    void bodyCutShortIsUrlFailure();
    void waitsGiveTurns_data();
    void waitsGiveTurns();
    void drippedBodies_data();
    void drippedBodies();
    void cancelledTurnClosesTheFileAndPasses();
};

void TestFetch::initTestCase()
{
    // The loopback server must be reached directly, whatever proxy the machine has.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

void TestFetch::writesTheBodyInChunks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<qint64>>("advances");

    QTest::newRow("10000 bytes at once") << 200 << bodyOfLength(10000) << QList<qint64>{4096, 8192, 10000};
    QTest::newRow("empty body") << 200 << QByteArray() << QList<qint64>{};
    QByteArray binary;
    for (int i = 0; i < 512; ++i)
        binary.append(char(i % 256));
    QTest::newRow("zero bytes and bytes above 127") << 200 << binary << QList<qint64>{512};
    QTest::newRow("203, another success") << 203 << "ok"_ba << QList<qint64>{2};
}

void TestFetch::writesTheBodyInChunks()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QList<qint64>, advances);

    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(status, body)});
    rig.run();
    QCOMPARE(readFile(rig.target), body);
    QCOMPARE(rig.progress.advances, advances);
    QCOMPARE(rig.progress.totals, QList<qint64>{body.size()});
    QCOMPARE(rig.progress.finished, 1);
    QVERIFY(rig.turns > 0);
}

void TestFetch::wholeBodiesOfEveryFraming_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("total"); // what the progress is started with

    const QByteArray body = bodyOfLength(10000);
    QTest::newRow("chunked") << chunkedReply(body, 3000) << body << qint64(-1);
    QTest::newRow("chunked, one byte a chunk") << chunkedReply(body.left(300), 1) << body.left(300) << qint64(-1);
    QTest::newRow("chunked, empty") << chunkedReply({}, 1) << QByteArray() << qint64(-1);
    QTest::newRow("no length, ends with the connection") << "HTTP/1.0 200 OK\r\n\r\n"_ba + body << body << qint64(-1);
    QTest::newRow("after an interim answer")
        << "HTTP/1.1 100 Continue\r\n\r\n"_ba + LoopbackServer::httpReply(200, body) << body << qint64(10000);
}

void TestFetch::wholeBodiesOfEveryFraming()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(qint64, total);

    FetchRig rig;
    rig.server.setPlan({reply});
    rig.run();
    QCOMPARE(readFile(rig.target), body);
    QCOMPARE(rig.progress.totals, QList<qint64>{total});
    QCOMPARE(rig.progress.advances.isEmpty() ? 0 : rig.progress.advances.last(), body.size());
}

void TestFetch::replacesAnOldTargetFile()
{
    FetchRig rig;
    writeFile(rig.target, bodyOfLength(20000));
    rig.server.setPlan({LoopbackServer::httpReply(200, "new"_ba)});
    rig.run();
    QCOMPARE(readFile(rig.target), "new"_ba);
}

void TestFetch::everyHopSendsAFreshUncachedRequest()
{
    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(302, "moved"_ba, "Location: " + rig.server.origin() + "/hop\r\n")});
    rig.server.addRoute("/hop"_ba, {LoopbackServer::httpReply(307, {}, "Location: last?a=1\r\n"_ba)});
    rig.server.addRoute("/last"_ba, {LoopbackServer::httpReply(200, "the answer"_ba)});
    rig.run();
    QCOMPARE(readFile(rig.target), "the answer"_ba);
    // Each hop in turn, once.
    QList<QByteArray> requestLines;
    for (const QByteArray &head : rig.server.requestHeads())
        requestLines.append(head.left(head.indexOf("\r\n")));
    QCOMPARE(requestLines,
             (QList<QByteArray>{"GET /CorvaneGolfCheck.cfm?z=1&st=2 HTTP/1.1"_ba, "GET /hop HTTP/1.1"_ba,
                                "GET /last?a=1 HTTP/1.1"_ba}));
    for (const QByteArray &head : rig.server.requestHeads()) {
        const QByteArray lower = head.toLower();
        QVERIFY2(lower.contains("\r\nuser-agent: corvane ride golf\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\npragma: no-cache\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\ncache-control: no-cache\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\naccept-encoding: identity\r\n"), head.constData());
        QVERIFY2(!lower.contains("\r\nproxy-authorization:"), head.constData());
        QVERIFY2(lower.contains("\r\nhost: 127.0.0.1:" + QByteArray::number(rig.server.port()) + "\r\n"),
                 head.constData());
    }
}

// The proxy of the system's settings: a plain request goes to an HTTP proxy with
// the whole URL, an encrypted one is tunnelled, a host the settings exempt is
// reached directly. The credentials go only to a proxy that asks for them. The
// server's name is never looked up where a proxy is used; "updates.corvane.test"
// is mapped onto the loopback server, so only the exemption keeps it from the
// proxy.
void TestFetch::goesThroughTheSystemProxy_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QByteArray>("url"); // MAPPED: the endpoint under the mapped name
    QTest::addColumn<QByteArray>("proxyRequestLine"); // empty: the proxy sees nothing

    const QByteArray plain = "http://updates.corvane.invalid:8123/CorvaneGolfCheck.cfm?z=1&st=2"_ba;
    QTest::newRow("http, whole URL to the proxy") << "http_proxy"_ba
                                                  << "localhost"_ba << plain << "GET " + plain + " HTTP/1.1";
    QTest::newRow("https, tunnelled") << "https_proxy"_ba
                                      << "localhost"_ba
                                      << "https://updates.corvane.invalid/CorvaneGolfCheck.cfm?z=1"_ba
                                      << "CONNECT updates.corvane.invalid:443 HTTP/1.1"_ba;
    QTest::newRow("exempt host, direct") << "http_proxy"_ba
                                         << "updates.corvane.test"_ba
                                         << "MAPPED"_ba << QByteArray();
    QTest::newRow("exempt domain, direct") << "http_proxy"_ba
                                           << "localhost,.corvane.test"_ba
                                           << "MAPPED"_ba << QByteArray();
    QTest::newRow("another host exempt, proxied") << "http_proxy"_ba
                                                  << "mirror.corvane.test"_ba
                                                  << "MAPPED"_ba
                                                  << "GET MAPPED HTTP/1.1"_ba;
}

void TestFetch::goesThroughTheSystemProxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, noProxy);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, proxyRequestLine);

    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(200, "direct"_ba)});
    LoopbackServer proxy;
    // A tunnel is refused: the encrypted request then fails, as it would without
    // a proxy that lets it through.
    proxy.setPlan({LoopbackServer::httpReply(200, "through the proxy"_ba)});
    proxy.addRoute("CONNECT "_ba, {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"_ba});
    const EnvironmentValue proxyVariable(variable.constData(),
                                         "http://golfer:tee%20time@127.0.0.1:" + QByteArray::number(proxy.port()));
    const EnvironmentValue exempt("no_proxy", noProxy);
    const QByteArray mapped
        = "http://updates.corvane.test:" + QByteArray::number(rig.server.port()) + "/CorvaneGolfCheck.cfm?z=1";
    rig.fetch.mapHostName("updates.corvane.test"_ba, rig.server.port(), "127.0.0.1"_ba);
    url.replace("MAPPED", mapped);
    proxyRequestLine.replace("MAPPED", mapped);

    // Under a desktop session QtNetwork (through libproxy) may take the desktop's
    // proxy settings instead of the environment's.
    const QList<QNetworkProxy> system
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl::fromEncoded(url)));
    const auto expected = proxyRequestLine.isEmpty() ? QNetworkProxy::NoProxy : QNetworkProxy::HttpProxy;
    if (system.isEmpty() || system.first().type() != expected)
        QSKIP("the system's proxy settings here do not come from the environment");

    bool fetched = false;
    try {
        rig.fetch.FetchUrlToFile(url, rig.target);
        fetched = true;
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
    }
    const bool tunnelled = proxyRequestLine.startsWith("CONNECT ");
    QCOMPARE(fetched, !tunnelled);
    const QList<QByteArray> proxyHeads = proxy.requestHeads();
    if (proxyRequestLine.isEmpty()) {
        QCOMPARE(proxyHeads.size(), 0);
        QCOMPARE(readFile(rig.target), "direct"_ba);
        const QByteArray head = rig.server.requestHeads().value(0);
        QVERIFY2(head.startsWith("GET /CorvaneGolfCheck.cfm?z=1 HTTP/1.1\r\n"), head.constData());
        QVERIFY2(head.contains("\r\nHost: updates.corvane.test:"), head.constData());
        return;
    }
    QCOMPARE(rig.server.requestHeads().size(), 0);
    QCOMPARE(proxyHeads.size(), 1);
    const QByteArray head = proxyHeads.first();
    QVERIFY2(head.startsWith(proxyRequestLine + "\r\n"), head.constData());
    QVERIFY2(!head.contains("Proxy-Authorization"), head.constData());
    if (tunnelled) {
        QCOMPARE(readFile(rig.target), "<missing>"_ba);
        return;
    }
    QCOMPARE(readFile(rig.target), "through the proxy"_ba);
}

// A proxy that answers 407 gets the user's credentials in the scheme it asks for,
// and only then: Digest never shows the password.
void TestFetch::proxyThatAsksForCredentials_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::newRow("Digest") << "Digest realm=\"corvane\", nonce=\"6f1c2b9e0d\", qop=\"auth\", algorithm=MD5"_ba;
    QTest::newRow("Basic") << "Basic realm=\"corvane\""_ba;
}

void TestFetch::proxyThatAsksForCredentials()
{
    QFETCH(QByteArray, challenge);
    const bool digest = challenge.startsWith("Digest");

    FetchRig rig;
    LoopbackServer proxy;
    proxy.setPlan({"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge
                   + "\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndenied"});
    proxy.addHeadRoute("\r\nProxy-Authorization: "_ba, {LoopbackServer::httpReply(200, "through the proxy"_ba)});
    const EnvironmentValue proxyVariable("http_proxy",
                                         "http://golfer:tee%20time@127.0.0.1:" + QByteArray::number(proxy.port()));
    const QByteArray url = "http://updates.corvane.invalid/CorvaneGolfCheck.cfm?z=1"_ba;
    const QList<QNetworkProxy> system
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl::fromEncoded(url)));
    if (system.isEmpty() || system.first().type() != QNetworkProxy::HttpProxy)
        QSKIP("the system's proxy settings here do not come from the environment");

    rig.fetch.FetchUrlToFile(url, rig.target);
    QCOMPARE(readFile(rig.target), "through the proxy"_ba);
    const QList<QByteArray> heads = proxy.requestHeads();
    QCOMPARE(heads.size(), 2);
    QVERIFY2(!heads.first().contains("Proxy-Authorization"), heads.first().constData());
    const QByteArray answer = headerLine(heads.last(), "Proxy-Authorization"_ba);
    if (!digest) {
        QCOMPARE(answer, "Proxy-Authorization: Basic " + "golfer:tee time"_ba.toBase64());
        return;
    }
    QVERIFY2(answer.startsWith("Proxy-Authorization: Digest "), answer.constData());
    QVERIFY2(!answer.contains("tee time") && !answer.contains("tee%20time"), answer.constData());
    QCOMPARE(digestParameter(answer, "username"), "golfer"_ba);
    QCOMPARE(digestParameter(answer, "realm"), "corvane"_ba);
    QCOMPARE(digestParameter(answer, "nonce"), "6f1c2b9e0d"_ba);
    const QByteArray uri = digestParameter(answer, "uri");
    const QByteArray ha1 = md5Hex("golfer:corvane:tee time");
    const QByteArray ha2 = md5Hex("GET:" + uri);
    const QByteArray expected
        = md5Hex(ha1 + ":6f1c2b9e0d:" + digestParameter(answer, "nc") + ':' + digestParameter(answer, "cnonce") + ':'
                 + digestParameter(answer, "qop") + ':' + ha2);
    QCOMPARE(digestParameter(answer, "response"), expected);
}

void TestFetch::redirectTargets_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("target"); // empty: not followed

    const QByteArray http = "http://updates.example/CorvaneGolfCheck.cfm?st=1"_ba;
    const QByteArray https = "https://updates.example/CorvaneGolfCheck.cfm?st=1"_ba;
    QTest::newRow("http to http") << http << "http://mirror.example/x?st=1"_ba
                                  << "http://mirror.example/x?st=1"_ba;
    QTest::newRow("http to https") << http << "https://updates.example/y"_ba
                                   << "https://updates.example/y"_ba;
    QTest::newRow("https to https") << https << "https://mirror.example/z"_ba
                                    << "https://mirror.example/z"_ba;
    QTest::newRow("https to http") << https << "http://updates.example/CorvaneGolfCheck.cfm?st=1"_ba << QByteArray();
    QTest::newRow("https to http, capitals") << https << "HTTP://updates.example/"_ba << QByteArray();
    QTest::newRow("relative to https stays https") << https << "/moved?st=1"_ba
                                                   << "https://updates.example/moved?st=1"_ba;
    QTest::newRow("relative path") << http << "other.cfm"_ba
                                   << "http://updates.example/other.cfm"_ba;
    QTest::newRow("ftp") << http << "ftp://updates.example/golf.db"_ba << QByteArray();
    QTest::newRow("file") << http << "file:///etc/passwd"_ba << QByteArray();
    QTest::newRow("no Location") << http << QByteArray() << QByteArray();
    QTest::newRow("blank Location") << http << "  "_ba << QByteArray();
    QTest::newRow("not a URL") << http << "http://exa mple/"_ba << QByteArray();
    QTest::newRow("no host") << http << "http://"_ba << QByteArray();
    QTest::newRow("three slashes, read as the host") << http << "http:///path"_ba
                                                     << "http://path/"_ba;
    QTest::newRow("a blank in the path") << http << "/moved here?st=1"_ba
                                         << "http://updates.example/moved%20here?st=1"_ba;
    QTest::newRow("raw UTF-8") << http << "/gr\xc3\xbcn"_ba
                               << "http://updates.example/gr%C3%BCn"_ba;
    QTest::newRow("control byte") << http << "/a\x01b"_ba << QByteArray();
}

void TestFetch::redirectTargets()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, target);
    const std::optional<QUrl> next = server::HttpFetch::redirectTarget(QUrl::fromEncoded(from), location);
    QCOMPARE(next.has_value(), !target.isEmpty());
    if (next)
        QCOMPARE(next->toEncoded(), target);
}

// The hop goes out with the Location's blank and non-ASCII bytes percent-encoded.
void TestFetch::redirectWithBlanksAndUtf8IsFollowed()
{
    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(302, {}, "Location: /new place/gr\xc3\xbcn?st=1\r\n"_ba)});
    rig.server.addRoute("/new"_ba, {LoopbackServer::httpReply(200, "moved"_ba)});
    rig.run();
    QCOMPARE(readFile(rig.target), "moved"_ba);
    const QList<QByteArray> heads = rig.server.requestHeads();
    QCOMPARE(heads.size(), 2);
    QVERIFY2(heads.last().startsWith("GET /new%20place/gr%C3%BCn?st=1 HTTP/1.1\r\n"), heads.last().constData());
}

// Answers that carry no response: 3xx that are no redirects, a redirect that
// leads nowhere, errors. Nothing is written.
void TestFetch::answersThatAreNoResponse_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("300 Multiple Choices with a Location")
        << LoopbackServer::httpReply(300, "choose"_ba, "Location: /other\r\n"_ba);
    QTest::newRow("304 Not Modified") << "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"_ba;
    QTest::newRow("302 without Location") << LoopbackServer::httpReply(302, "moved"_ba);
    QTest::newRow("302 to ftp") << LoopbackServer::httpReply(302, "moved"_ba, "Location: ftp://127.0.0.1/x\r\n"_ba);
    QTest::newRow("401") << LoopbackServer::httpReply(401, "who?"_ba, "WWW-Authenticate: Basic realm=\"x\"\r\n"_ba);
    QTest::newRow("503") << LoopbackServer::httpReply(503, "busy"_ba);
}

void TestFetch::answersThatAreNoResponse()
{
    QFETCH(QByteArray, reply);
    FetchRig rig;
    rig.server.setPlan({reply});
    rig.server.addRoute("/other"_ba, {LoopbackServer::httpReply(200, "other"_ba)});
    writeFile(rig.target, "old"_ba);
    try {
        rig.run();
        QFAIL("an answer without a response was taken");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        QVERIFY2(failure.cause().contains(u"HTTP status "_s + QString::fromLatin1(reply.mid(9, 3))),
                 qPrintable(failure.cause()));
    }
    QCOMPARE(readFile(rig.target), "old"_ba);
    QCOMPARE(rig.server.requestHeads().size(), 1);
}

void TestFetch::ipv6LiteralHost()
{
    FetchRig rig{QHostAddress(QHostAddress::LocalHostIPv6)};
    if (!rig.server.listening())
        QSKIP("no IPv6 loopback here");
    rig.server.setPlan({LoopbackServer::httpReply(200, "over IPv6"_ba)});
    QVERIFY(rig.server.endpoint().startsWith("http://[::1]:"));
    rig.run();
    QCOMPARE(readFile(rig.target), "over IPv6"_ba);
    const QByteArray head = rig.server.requestHeads().value(0);
    QVERIFY2(head.contains("\r\nHost: [::1]:" + QByteArray::number(rig.server.port()) + "\r\n"), head.constData());
}

// A body in a content coding (a misbehaving proxy's gzip) is refused: the
// identity coding was asked for, and a cut gzip stream would decode to a shorter
// body without a sign. Coded bytes never reach the file.
void TestFetch::compressedBodies_data()
{
    QTest::addColumn<QByteArray>("codingHeader");
    QTest::addColumn<QByteArray>("coded");
    QTest::addColumn<QByteArray>("decoded"); // empty: refused

    const QByteArray body = bodyOfLength(10000) + "\r\n1001,Ashwick Links\r\n"_ba;
    QTest::newRow("gzip") << "Content-Encoding: gzip"_ba << gzipCoded(body) << QByteArray();
    QTest::newRow("gzip, cut") << "Content-Encoding: gzip"_ba << gzipCoded(body).left(40) << QByteArray();
    QTest::newRow("x-gzip") << "Content-Encoding: x-gzip"_ba << gzipCoded(body) << QByteArray();
    QTest::newRow("deflate") << "Content-Encoding: deflate"_ba << zlibCoded(body) << QByteArray();
    QTest::newRow("identity, then gzip") << "Content-Encoding: identity, gzip"_ba << gzipCoded(body) << QByteArray();
    QTest::newRow("unknown coding") << "Content-Encoding: x-squeeze"_ba << gzipCoded(body) << QByteArray();
    QTest::newRow("gzip as transfer coding") << "Transfer-Encoding: gzip"_ba << gzipCoded(body) << QByteArray();
    QTest::newRow("identity") << "Content-Encoding: identity"_ba << body << body;
}

void TestFetch::compressedBodies()
{
    QFETCH(QByteArray, codingHeader);
    QFETCH(QByteArray, coded);
    QFETCH(QByteArray, decoded);

    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(200, coded, codingHeader + "\r\n")});
    bool fetched = false;
    try {
        rig.run();
        fetched = true;
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        QVERIFY2(failure.cause().contains(u"coding"_s), qPrintable(failure.cause()));
    }
    QCOMPARE(fetched, !decoded.isEmpty());
    const QByteArray kept = readFile(rig.target);
    if (fetched) {
        QCOMPARE(kept, decoded);
        return;
    }
    QCOMPARE(kept, "<missing>"_ba);
}

// A real TLS server on loopback: its certificate must chain to a trusted
// authority and name the host. The test's own authority is trusted only where the
// test says so; everything else goes by the system's store.
void TestFetch::certificates_data()
{
    QTest::addColumn<QString>("certificate"); // signed, other name, self-signed
    QTest::addColumn<bool>("trustTestAuthority");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("causePart");

    QTest::newRow("signed by the trusted authority") << u"signed"_s << true << true << QString();
    QTest::newRow("signed, authority not in the system's store")
        << u"signed"_s << false << false << u"curl error 60:"_s;
    QTest::newRow("self-signed") << u"self-signed"_s << true << false << u"curl error 60:"_s;
    QTest::newRow("for another name") << u"other name"_s << true << false << u"curl error 60:"_s;
}

void TestFetch::certificates()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustTestAuthority);
    QFETCH(bool, accepted);
    QFETCH(QString, causePart);

    const TestCertificates &certificates = testCertificates();
    QVERIFY2(certificates.problem().isEmpty(), qPrintable(certificates.problem()));
    const LoopbackServer::Tls identity = certificate == u"signed"_s ? certificates.signedFor127()
        : certificate == u"self-signed"_s                           ? certificates.selfSigned()
                                                                    : certificates.signedForAnotherName();
    FetchRig rig(QHostAddress(QHostAddress::LocalHost), identity);
    if (trustTestAuthority)
        rig.fetch.trustOnlyCertificatesIn(certificates.authorityFile());
    rig.server.setPlan({LoopbackServer::httpReply(200, "secret courses"_ba)});
    writeFile(rig.target, "old"_ba);
    QVERIFY(rig.server.endpoint().startsWith("https://127.0.0.1:"));

    try {
        rig.run();
        QVERIFY2(accepted, "a certificate that must be refused was taken");
        QCOMPARE(readFile(rig.target), "secret courses"_ba);
    } catch (const base::Failure &failure) {
        QVERIFY2(!accepted, qPrintable(failure.cause()));
        QCOMPARE(failure.number(), 521);
        QVERIFY2(failure.cause().startsWith(causePart), qPrintable(failure.cause()));
        QCOMPARE(readFile(rig.target), "old"_ba);
        QCOMPARE(rig.server.requestHeads().size(), 0);
    }
}

// Over TLS a body that only the connection's end delimits cannot be told whole:
// a cut without close_notify looks like the end. Such a body is refused, even when
// it came whole.
void TestFetch::encryptedBodyWithoutLengthIsRefused()
{
    const TestCertificates &certificates = testCertificates();
    QVERIFY2(certificates.problem().isEmpty(), qPrintable(certificates.problem()));
    FetchRig rig(QHostAddress(QHostAddress::LocalHost), certificates.signedFor127());
    rig.fetch.trustOnlyCertificatesIn(certificates.authorityFile());
    rig.server.setPlan({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"_ba + bodyOfLength(5000)});
    try {
        rig.run();
        QFAIL("an encrypted body without a length was taken");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        QVERIFY2(failure.cause().contains(u"without a length"_s), qPrintable(failure.cause()));
    }
    QCOMPARE(readFile(rig.target), "<missing>"_ba);
}

// Every failure of the network keeps libcurl's account of it for a script to
// read, and no proxy credentials.
void TestFetch::failureCauses_data()
{
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<QString>("causeStart");
    QTest::newRow("connection refused") << false << u"curl error 7: "_s;
    QTest::newRow("proxy refuses the connection") << true << u"curl error 7: "_s;
}

void TestFetch::failureCauses()
{
    QFETCH(bool, throughProxy);
    QFETCH(QString, causeStart);

    FetchRig rig;
    const QByteArray closed = QByteArray::number(closedLoopbackPort());
    QByteArray url = "http://127.0.0.1:" + closed + "/CorvaneGolfCheck.cfm?z=1";
    std::optional<EnvironmentValue> proxyVariable;
    if (throughProxy) {
        proxyVariable.emplace("http_proxy", "http://golfer:s3cr%C3%A9t@127.0.0.1:" + closed);
        url = "http://updates.corvane.invalid/CorvaneGolfCheck.cfm?z=1"_ba;
    }
    try {
        rig.fetch.FetchUrlToFile(url, rig.target);
        QFAIL("a fetch from a closed port returned");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        const QString cause = failure.cause();
        QVERIFY2(cause.startsWith(causeStart), qPrintable(cause));
        QVERIFY2(cause.contains(QString::fromLatin1(closed)), qPrintable(cause));
        QVERIFY2(!cause.contains(u"s3cr"_s) && !cause.contains(u"golfer"_s), qPrintable(cause));
        QVERIFY2(!failure.description().contains(u"curl"_s), qPrintable(failure.description()));
    }
}

void TestFetch::failureWithoutResponse_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("English") << 0 << 521 << i18n::pick(i18n::kUrlFailure, 0);
    QTest::newRow("French") << 1 << -2147220504 << i18n::pick(i18n::kUrlFailure, 1);
    QTest::newRow("German: English URL text") << 8 << 521 << i18n::pick(i18n::kUrlFailure, 0);
}

void TestFetch::failureWithoutResponse()
{
    QFETCH(int, language);
    QFETCH(int, number);
    QFETCH(QString, description);

    FetchRig rig;
    rig.session.intLanguage = qint16(language);
    writeFile(rig.target, "old"_ba);
    const QByteArray url
        = "http://127.0.0.1:" + QByteArray::number(closedLoopbackPort()) + "/CorvaneGolfCheck.cfm?z=1"_ba;
    try {
        rig.fetch.FetchUrlToFile(url, rig.target);
        QFAIL("a fetch from a closed port returned");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), number);
        QCOMPARE(failure.description(), description);
    }
    QCOMPARE(readFile(rig.target), "old"_ba);
}

void TestFetch::failureTextsOfEveryLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("connectionStart");
    QTest::addColumn<QString>("urlStart");
    const QString englishConnection = u"An error has occurred whilst trying to connect to the Internet. "_s;
    const QString englishUrl = u"An error has occurred whilst downloading the data "_s;
    QTest::newRow("0") << 0 << 0 << englishConnection << englishUrl;
    QTest::newRow("1") << 1 << -2147220504 << u"Une erreur est survenue lors de la tentative"_s
                       << u"Une erreur est survenue pendant le téléchargement"_s;
    QTest::newRow("2") << 2 << 0 << u"Er is een fout opgetreden bij het maken"_s
                       << u"Er is een fout opgetreden bij het downloaden"_s;
    QTest::newRow("3") << 3 << 0 << u"Virhe tapahtunut yrittäessä yhdistää"_s
                       << u"Virhe tapahtunut yrittäessä ladata"_s;
    QTest::newRow("4") << 4 << 0 << u"Ett fel uppstod vid anslutningen"_s << u"Ett fel uppstod vid nedladdningen"_s;
    QTest::newRow("5") << 5 << 0 << u"Se ha producido un error al intentar"_s
                       << u"Se ha producido un error al descargar"_s;
    QTest::newRow("6") << 6 << 0 << englishConnection << englishUrl;
    QTest::newRow("7") << 7 << 0 << u"Ocorreu um erro ao tentar"_s << u"Ocorreu um erro ao descarregar"_s;
    QTest::newRow("8") << 8 << 0 << u"Es ist ein Fehler beim Herstellen"_s << englishUrl;
    QTest::newRow("-1") << -1 << 0 << englishConnection << englishUrl;
    QTest::newRow("9") << 9 << 0 << englishConnection << englishUrl;
}

void TestFetch::failureTextsOfEveryLanguage()
{
    QFETCH(int, language);
    QFETCH(int, number);
    QFETCH(QString, connectionStart);
    QFETCH(QString, urlStart);

    const base::Failure connection = server::HttpFetch::connectionFailure(language);
    const base::Failure url = server::HttpFetch::urlFailure(language);
    QCOMPARE(connection.number(), number ? number : 520);
    QCOMPARE(url.number(), number ? number : 521);
    QVERIFY2(connection.description().startsWith(connectionStart), qPrintable(connection.description()));
    QVERIFY2(url.description().startsWith(urlStart), qPrintable(url.description()));
}

// A server that answers an encrypted request in plain text fails the handshake:
// nothing is trusted, nothing is written.
void TestFetch::httpsWithoutTlsIsUrlFailure()
{
    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(200, "not encrypted"_ba), Behaviour::AnswerAtConnect});
    writeFile(rig.target, "old"_ba);
    const QByteArray url
        = "https://127.0.0.1:" + QByteArray::number(rig.server.port()) + "/CorvaneGolfCheck.cfm?z=1"_ba;
    try {
        rig.fetch.FetchUrlToFile(url, rig.target);
        QFAIL("a plain answer to an encrypted request was taken");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
    }
    QCOMPARE(readFile(rig.target), "old"_ba);
}

void TestFetch::targetThatCannotBeCreated()
{
    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(200, "body"_ba)});
    try {
        rig.fetch.FetchUrlToFile(rig.server.endpoint(), rig.dir.filePath(u"missing/tempcorvmg.mx"_s));
        QFAIL("writing into a missing folder returned");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), base::FailureCode::PathNotFound);
        QCOMPARE(failure.description(), u"Path not found"_s);
    }
}

void TestFetch::pausesWhileProceedIsFalse()
{
    FetchRig rig;
    const QByteArray body = bodyOfLength(10000);
    rig.server.setPlan({LoopbackServer::httpReply(200, body)});

    int pausedTurns = 0;
    int advancesWhenPaused = -1;
    rig.progress.onAdvance = [&](qint64 done) {
        if (done == 4096)
            rig.proceed = false;
    };
    rig.onTurn = [&] {
        if (rig.proceed)
            return;
        if (advancesWhenPaused < 0)
            advancesWhenPaused = int(rig.progress.advances.size());
        QCOMPARE(rig.progress.advances.size(), advancesWhenPaused);
        if (++pausedTurns == 10)
            rig.proceed = true;
    };

    rig.run();
    QCOMPARE(advancesWhenPaused, 1);
    QVERIFY(pausedTurns >= 10);
    QCOMPARE(rig.progress.advances, (QList<qint64>{4096, 8192, 10000}));
    QCOMPARE(readFile(rig.target), body);
}

void TestFetch::idleServerBeforeHeadersFailsAsUrlFailure()
{
    FetchRig rig;
    rig.fetch.setIdleTimeout(300ms);
    rig.server.setPlan({{}, Behaviour::StallBeforeHeaders});
    try {
        rig.run();
        QFAIL("a server that never answers gave a result");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        // The wait for an answer ended it, after the request had reached the server:
        // not a failure to connect or send.
        QCOMPARE(failure.cause(), u"no answer for 300 ms"_s);
    }
    // The server's thread may note the head a moment after the fetch gave up.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestHeads().size(), 1, 60000);
    QCOMPARE(readFile(rig.target), "<missing>"_ba);
}

void TestFetch::bodyCutShortIsUrlFailure_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("cutAt");
    QTest::addColumn<int>("closeAfterBytes"); // a held body: ended once these reached the file
    QTest::addColumn<int>("ending"); // how a held body ends
    QTest::addColumn<bool>("tls");

    const int close = int(LoopbackServer::Ending::Close);
    const QByteArray body = bodyOfLength(10000);
    const QByteArray reply = LoopbackServer::httpReply(200, body);
    const int headSize = int(reply.size() - body.size());
    QTest::newRow("stalls mid-body") << reply << int(Behaviour::StallAfterCut) << headSize + 5000 << 0 << close
                                     << false;
    QTest::newRow("closes before Content-Length")
        << reply << int(Behaviour::CloseAfterCut) << headSize + 5000 << 0 << close << false;
    QTest::newRow("closes before Content-Length, later")
        << reply << int(Behaviour::HoldBody) << headSize + 5000 << 4096 << close << false;
    QTest::newRow("reset before Content-Length, later")
        << reply << int(Behaviour::HoldBody) << headSize + 5000 << 4096 << int(LoopbackServer::Ending::Reset) << false;

    // Without a length only the close ends the body: a reset is a break.
    const QByteArray untilClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"_ba + body;
    const int untilCloseHead = int(untilClose.size() - body.size());
    QTest::newRow("no length, reset") << untilClose << int(Behaviour::HoldBody) << untilCloseHead + 5000 << 4096
                                      << int(LoopbackServer::Ending::Reset) << false;

    const QByteArray chunked = chunkedReply(body, 3000);
    const int chunkedHead = int(chunked.indexOf("\r\n\r\n") + 4);
    const int secondSizeLine = int(chunked.indexOf("\r\nbb8;part\r\n", chunkedHead) + 2);
    QTest::newRow("chunked, closes in chunk data")
        << chunked << int(Behaviour::CloseAfterCut) << chunkedHead + 1000 << 0 << close << false;
    QTest::newRow("chunked, closes in a size line")
        << chunked << int(Behaviour::CloseAfterCut) << secondSizeLine + 2 << 0 << close << false;
    QTest::newRow("chunked, closes before the CR LF after data")
        << chunked << int(Behaviour::CloseAfterCut) << secondSizeLine - 2 << 0 << close << false;
    QTest::newRow("chunked, closes before the last chunk")
        << chunked << int(Behaviour::CloseAfterCut) << int(chunked.indexOf("\r\n0\r\n") + 2) << 0 << close << false;
    QTest::newRow("chunked, closes before the end of the trailers")
        << chunked << int(Behaviour::CloseAfterCut) << int(chunked.size() - 2) << 0 << close << false;
    QTest::newRow("chunked, closes in chunk data, later")
        << chunked << int(Behaviour::HoldBody) << chunkedHead + 5000 << 4096 << close << false;
    QTest::newRow("chunked, stalls in chunk data")
        << chunked << int(Behaviour::StallAfterCut) << chunkedHead + 5000 << 0 << close << false;
    QByteArray badSize = chunked;
    badSize.replace(secondSizeLine, 3, "zz8");
    QTest::newRow("chunked, size line not hex") << badSize << int(Behaviour::Respond) << 0 << 0 << close << false;

    QTest::newRow("TLS, closes before Content-Length, later")
        << reply << int(Behaviour::HoldBody) << headSize + 5000 << 4096 << close << true;
    QTest::newRow("TLS, chunked, cut without close_notify") << chunked << int(Behaviour::HoldBody) << chunkedHead + 5000
                                                            << 4096 << int(LoopbackServer::Ending::DropTls) << true;
}

void TestFetch::bodyCutShortIsUrlFailure()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, behaviour);
    QFETCH(int, cutAt);
    QFETCH(int, closeAfterBytes);
    QFETCH(int, ending);
    QFETCH(bool, tls);

    const TestCertificates &certificates = testCertificates();
    if (tls)
        QVERIFY2(certificates.problem().isEmpty(), qPrintable(certificates.problem()));
    FetchRig rig(QHostAddress(QHostAddress::LocalHost),
                 tls ? std::optional(certificates.signedFor127()) : std::nullopt);
    rig.fetch.trustOnlyCertificatesIn(certificates.authorityFile());
    rig.fetch.setIdleTimeout(300ms);
    rig.server.setPlan({reply, Behaviour(behaviour), cutAt});
    rig.progress.onAdvance = [&](qint64 done) {
        if (done == closeAfterBytes)
            rig.server.closeHeldBodies(LoopbackServer::Ending(ending));
    };

    try {
        rig.run();
        QFAIL("a body cut short was taken as whole");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
        QVERIFY2(!failure.cause().isEmpty(), "no cause");
    }
    QCOMPARE(rig.progress.finished, 1);
    // What came stays in the file, decoded, without framing bytes.
    const QByteArray kept = readFile(rig.target);
    QVERIFY2(!kept.isEmpty() && bodyOfLength(10000).startsWith(kept), kept.left(64).constData());
}

// The turns go on while nothing arrives: the server sends the rest of its answer
// only after the fetch has given a number of turns while it waited.
void TestFetch::waitsGiveTurns_data()
{
    QTest::addColumn<int>("sentAtOnce"); // 0: the head
    QTest::newRow("waiting for the headers") << 5;
    QTest::newRow("waiting for the body") << 0;
}

void TestFetch::waitsGiveTurns()
{
    QFETCH(int, sentAtOnce);
    FetchRig rig;
    rig.fetch.setIdleTimeout(10s);
    const QByteArray body = bodyOfLength(100);
    rig.server.setPlan({LoopbackServer::httpReply(200, body), Behaviour::HoldBody, sentAtOnce});
    int turnsWhileHeld = 0;
    rig.onTurn = [&] {
        if (rig.server.heldBodies() > 0 && ++turnsWhileHeld == 10)
            rig.server.releaseHeldBodies();
    };
    rig.run();
    QCOMPARE(turnsWhileHeld, 10);
    QCOMPARE(readFile(rig.target), body);
}

// A slow body that keeps moving completes, each gap far shorter than the idle
// time-out and the whole above the lowest speed; one that drips in under the
// lowest speed is given up long before its end.
void TestFetch::drippedBodies_data()
{
    QTest::addColumn<int>("dripIntervalMs");
    QTest::addColumn<int>("lowestBytesPerSecond");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<bool>("completes");

    QTest::newRow("slow but moving") << 150 << 1 << 2000 << true;
    QTest::newRow("under the lowest speed") << 20 << 1000 << 1000 << false;
}

void TestFetch::drippedBodies()
{
    QFETCH(int, dripIntervalMs);
    QFETCH(int, lowestBytesPerSecond);
    QFETCH(int, windowMs);
    QFETCH(bool, completes);

    FetchRig rig;
    rig.fetch.setIdleTimeout(2s);
    rig.fetch.setLowestSpeed(lowestBytesPerSecond, std::chrono::milliseconds(windowMs));
    // Dripped whole, the slow body takes some 9 s, longer than any window.
    const QByteArray body = completes ? "line one\r\nline two\r\n"_ba : bodyOfLength(450);
    rig.server.setPlan({LoopbackServer::httpReply(200, body), Behaviour::Drip, 0, dripIntervalMs});
    try {
        rig.run();
        QVERIFY2(completes, "a body under the lowest speed was waited for to its end");
        QCOMPARE(readFile(rig.target), body);
        // The dripped body reaches the file as it arrives, not in one piece at the end.
        QVERIFY(rig.progress.advances.size() > 1);
    } catch (const base::Failure &failure) {
        QVERIFY2(!completes, qPrintable(failure.cause()));
        QCOMPARE(failure.number(), 521);
        QVERIFY2(failure.cause().startsWith(u"fewer than 1000 bytes a second"_s), qPrintable(failure.cause()));
    }
}

void TestFetch::cancelledTurnClosesTheFileAndPasses()
{
    FetchRig rig;
    const QByteArray body = bodyOfLength(10000);
    rig.server.setPlan({LoopbackServer::httpReply(200, body)});
    bool closed = false;
    rig.progress.onAdvance = [&](qint64) { closed = true; };
    rig.onTurn = [&] {
        if (closed)
            throw base::Cancelled();
    };
    QVERIFY_THROWS_EXCEPTION(base::Cancelled, rig.run());
    QCOMPARE(readFile(rig.target), body.left(4096));
    QCOMPARE(rig.progress.finished, 1);

    // The fetcher is usable again afterwards.
    closed = false;
    rig.progress.onAdvance = nullptr;
    rig.server.setPlan({LoopbackServer::httpReply(200, "again"_ba)});
    rig.run();
    QCOMPARE(readFile(rig.target), "again"_ba);
}

// While the server sends nothing, the fetch waits on its socket and the window
// keeps its turns: only a turn releases the body here, so a wait without turns
// would end in the idle time-out.
void TestFetch::waitOnTheSocketGivesTurns()
{
    FetchRig rig;
    const QByteArray body = bodyOfLength(20000);
    const QByteArray reply = LoopbackServer::httpReply(200, body);
    const qsizetype headSize = reply.indexOf("\r\n\r\n") + 4;
    rig.server.setPlan({reply, Behaviour::HoldBody, headSize + 100});
    rig.fetch.setIdleTimeout(60s);
    int heldAt = -1;
    rig.onTurn = [&] {
        if (heldAt < 0 && rig.server.heldBodies() > 0)
            heldAt = rig.turns;
        else if (heldAt >= 0 && rig.turns == heldAt + 50)
            rig.server.releaseHeldBodies();
    };
    rig.run();
    QVERIFY(heldAt >= 0);
    QVERIFY(rig.turns >= heldAt + 50);
    QCOMPARE(readFile(rig.target), body);
}

// A sink that cannot take more holds the transfer back for longer than the idle
// time-out: the server's clocks do not run meanwhile, the window keeps its turns,
// and the body arrives whole once the sink has room again.
void TestFetch::sinkThatIsBehindHoldsTheTransfer()
{
    class SlowSink : public server::BodySink {
    public:
        void begin(qint64 length) override { this->length = length; }
        bool ready() override
        {
            if (!behind.isValid())
                behind.start();
            ++asked;
            return behind.elapsed() > 1500;
        }
        void write(QByteArrayView bytes) override { body.append(bytes); }
        void end() override { ended = true; }
        QElapsedTimer behind;
        qint64 length = -2;
        int asked = 0;
        QByteArray body;
        bool ended = false;
    };
    FetchRig rig;
    const QByteArray body = bodyOfLength(30000);
    rig.server.setPlan({LoopbackServer::httpReply(200, body)});
    rig.fetch.setIdleTimeout(300ms);
    SlowSink sink;
    rig.fetch.FetchUrlToSink(rig.server.endpoint() + "z=1&st=3"_ba, sink);
    QCOMPARE(sink.length, body.size());
    QCOMPARE(sink.body, body);
    QVERIFY(sink.ended);
    QVERIFY(sink.asked > 1);
    QVERIFY(rig.turns >= sink.asked);
}

// A body longer than the bound: refused by its length before the file is touched,
// or, without a length, as soon as it passes the bound. The message says what
// happened; a file from before stays as it was when the length told.
void TestFetch::bodyOverTheBound_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("lengthKnown");
    const QByteArray body = bodyOfLength(50000);
    QTest::newRow("by its length") << LoopbackServer::httpReply(200, body) << true;
    QTest::newRow("chunked") << chunkedReply(body, 4096) << false;
}

void TestFetch::bodyOverTheBound()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, lengthKnown);
    FetchRig rig;
    writeFile(rig.target, "from before"_ba);
    rig.server.setPlan({reply});
    rig.fetch.setBodyLimit(20000);
    try {
        rig.run();
        QFAIL("a body over the bound was taken");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 6);
        QCOMPARE(failure.description(), i18n::bodyTooLargeText(20000));
    }
    if (lengthKnown)
        QCOMPARE(readFile(rig.target), "from before"_ba);
    else
        QVERIFY(QFileInfo(rig.target).size() <= 20000);
}

QTEST_GUILESS_MAIN(TestFetch)
#include "test_fetch.moc"
