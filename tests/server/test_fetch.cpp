#include "LoopbackServer.h"

#include "base/Failure.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = LoopbackServer::Behaviour;

namespace {

class RecordingProgress : public base::Progress {
public:
    void start(qint64 total) override { totals.append(total); }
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
    QTemporaryDir dir;
    LoopbackServer server;
    base::Session session;
    RecordingProgress progress;
    int turns = 0;
    std::function<void()> onTurn;
    server::HttpFetch fetch{session, base::Turn([this] {
                                ++turns;
                                if (onTurn)
                                    onTurn();
                            }),
                            progress};
    QString target = dir.filePath(u"tempcorvmg.mx"_s);

    FetchRig() { session.blnProceed = true; }

    bool run() { return fetch.FetchUrlToFile(server.endpoint() + "z=1&st=2"_ba, target); }
};

} // namespace

class TestFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writesTheBodyInChunks_data();
    void writesTheBodyInChunks();
    void wholeBodiesOfEveryFraming_data();
    void wholeBodiesOfEveryFraming();
    void replacesAnOldTargetFile();
    void everyHopSendsAFreshUncachedRequest();
    void goesThroughTheSystemProxy_data();
    void goesThroughTheSystemProxy();
    void redirectTargets_data();
    void redirectTargets();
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
    void slowDripStillCompletes();
    void cancelledTurnClosesTheFileAndPasses();
};

void TestFetch::initTestCase()
{
    // The loopback server must be reached directly, whatever proxy the machine has.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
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
    QVERIFY(rig.run());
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
    QVERIFY(rig.run());
    QCOMPARE(readFile(rig.target), body);
    QCOMPARE(rig.progress.totals, QList<qint64>{total});
    QCOMPARE(rig.progress.advances.isEmpty() ? 0 : rig.progress.advances.last(), body.size());
}

void TestFetch::replacesAnOldTargetFile()
{
    FetchRig rig;
    writeFile(rig.target, bodyOfLength(20000));
    rig.server.setPlan({LoopbackServer::httpReply(200, "new"_ba)});
    QVERIFY(rig.run());
    QCOMPARE(readFile(rig.target), "new"_ba);
}

void TestFetch::everyHopSendsAFreshUncachedRequest()
{
    FetchRig rig;
    rig.server.setPlan({LoopbackServer::httpReply(302, "moved"_ba, "Location: " + rig.server.origin() + "/hop\r\n")});
    rig.server.addRoute("/hop"_ba, {LoopbackServer::httpReply(307, {}, "Location: last?a=1\r\n"_ba)});
    rig.server.addRoute("/last"_ba, {LoopbackServer::httpReply(200, "the answer"_ba)});
    QVERIFY(rig.run());
    QCOMPARE(readFile(rig.target), "the answer"_ba);
    // Each hop in turn, once.
    QList<QByteArray> requestLines;
    for (const QByteArray &head : std::as_const(rig.server.requestHeads))
        requestLines.append(head.left(head.indexOf("\r\n")));
    QCOMPARE(requestLines,
             (QList<QByteArray>{"GET /CorvaneGolfCheck.cfm?z=1&st=2 HTTP/1.1"_ba, "GET /hop HTTP/1.1"_ba,
                                "GET /last?a=1 HTTP/1.1"_ba}));
    for (const QByteArray &head : std::as_const(rig.server.requestHeads)) {
        const QByteArray lower = head.toLower();
        QVERIFY2(lower.contains("\r\nuser-agent: corvane ride golf\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\npragma: no-cache\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\ncache-control: no-cache\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\naccept-encoding: identity\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\nconnection: close\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\nhost: 127.0.0.1:" + QByteArray::number(rig.server.port()) + "\r\n"),
                 head.constData());
    }
}

// The proxy of the system's settings: a plain request goes to an HTTP proxy with
// the whole URL and the proxy's credentials, an encrypted one is tunnelled, a host
// the settings exempt is reached directly. The server's name is never looked up.
void TestFetch::goesThroughTheSystemProxy_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QByteArray>("url"); // DIRECT: the endpoint of a server reached without the proxy
    QTest::addColumn<QByteArray>("proxyRequestLine"); // empty: the proxy sees nothing

    const QByteArray plain = "http://updates.corvane.invalid:8123/CorvaneGolfCheck.cfm?z=1&st=2"_ba;
    QTest::newRow("http, whole URL to the proxy") << "http_proxy"_ba
                                                  << "localhost"_ba << plain << "GET " + plain + " HTTP/1.1";
    QTest::newRow("https, tunnelled") << "https_proxy"_ba
                                      << "localhost"_ba
                                      << "https://updates.corvane.invalid/CorvaneGolfCheck.cfm?z=1"_ba
                                      << "CONNECT updates.corvane.invalid:443 HTTP/1.1"_ba;
    QTest::newRow("exempt host, direct") << "http_proxy"_ba
                                         << "127.0.0.1"_ba
                                         << "DIRECT"_ba << QByteArray();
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
    if (url == "DIRECT")
        url = rig.server.endpoint() + "z=1"_ba;

    // Under a desktop session QtNetwork (through libproxy) may take the desktop's
    // proxy settings instead of the environment's.
    const QList<QNetworkProxy> system
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl::fromEncoded(url)));
    const auto expected = proxyRequestLine.isEmpty() ? QNetworkProxy::NoProxy : QNetworkProxy::HttpProxy;
    if (system.isEmpty() || system.first().type() != expected)
        QSKIP("the system's proxy settings here do not come from the environment");

    bool fetched = false;
    try {
        fetched = rig.fetch.FetchUrlToFile(url, rig.target);
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
    }
    const bool tunnelled = proxyRequestLine.startsWith("CONNECT ");
    QCOMPARE(fetched, !tunnelled);
    if (proxyRequestLine.isEmpty()) {
        QCOMPARE(proxy.requestHeads.size(), 0);
        QCOMPARE(readFile(rig.target), "direct"_ba);
        QVERIFY(rig.server.requestHeads.first().startsWith("GET /CorvaneGolfCheck.cfm?z=1 HTTP/1.1\r\n"));
        QVERIFY(!rig.server.requestHeads.first().contains("Proxy-Authorization"));
        return;
    }
    QCOMPARE(rig.server.requestHeads.size(), 0);
    QCOMPARE(proxy.requestHeads.size(), 1);
    const QByteArray head = proxy.requestHeads.first();
    QVERIFY2(head.startsWith(proxyRequestLine + "\r\n"), head.constData());
    if (tunnelled) {
        QCOMPARE(readFile(rig.target), "<missing>"_ba);
        return;
    }
    QCOMPARE(readFile(rig.target), "through the proxy"_ba);
    QVERIFY2(head.contains("\r\nHost: updates.corvane.invalid:8123\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nProxy-Authorization: Basic " + "golfer:tee time"_ba.toBase64() + "\r\n"),
             head.constData());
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
    QTest::newRow("no host") << http << "http:///path"_ba << QByteArray();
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
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            socket->write(LoopbackServer::httpReply(200, "not encrypted"_ba));
            socket->disconnectFromHost();
        }
    });
    writeFile(rig.target, "old"_ba);
    const QByteArray url
        = "https://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/CorvaneGolfCheck.cfm?z=1"_ba;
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
            rig.session.blnProceed = false;
    };
    rig.onTurn = [&] {
        if (rig.session.blnProceed)
            return;
        if (advancesWhenPaused < 0)
            advancesWhenPaused = int(rig.progress.advances.size());
        QCOMPARE(rig.progress.advances.size(), advancesWhenPaused);
        if (++pausedTurns == 10)
            rig.session.blnProceed = true;
    };

    QVERIFY(rig.run());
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
    QElapsedTimer clock;
    clock.start();
    try {
        rig.run();
        QFAIL("a server that never answers gave a result");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
    }
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY2(clock.elapsed() < 60000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(readFile(rig.target), "<missing>"_ba);
}

void TestFetch::bodyCutShortIsUrlFailure_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("cutAt");
    QTest::addColumn<int>("closeAfterBytes"); // a held body: closed once these reached the file

    const QByteArray body = bodyOfLength(10000);
    const QByteArray reply = LoopbackServer::httpReply(200, body);
    const int headSize = int(reply.size() - body.size());
    QTest::newRow("stalls mid-body") << reply << int(Behaviour::StallAfterCut) << headSize + 5000 << 0;
    QTest::newRow("closes before Content-Length") << reply << int(Behaviour::CloseAfterCut) << headSize + 5000 << 0;
    QTest::newRow("closes before Content-Length, later")
        << reply << int(Behaviour::HoldBody) << headSize + 5000 << 5000;

    const QByteArray chunked = chunkedReply(body, 3000);
    const int chunkedHead = int(chunked.indexOf("\r\n\r\n") + 4);
    const int secondSizeLine = int(chunked.indexOf("\r\nbb8;part\r\n", chunkedHead) + 2);
    QTest::newRow("chunked, closes in chunk data")
        << chunked << int(Behaviour::CloseAfterCut) << chunkedHead + 1000 << 0;
    QTest::newRow("chunked, closes in a size line")
        << chunked << int(Behaviour::CloseAfterCut) << secondSizeLine + 2 << 0;
    QTest::newRow("chunked, closes before the CR LF after data")
        << chunked << int(Behaviour::CloseAfterCut) << secondSizeLine - 2 << 0;
    QTest::newRow("chunked, closes before the last chunk")
        << chunked << int(Behaviour::CloseAfterCut) << int(chunked.indexOf("\r\n0\r\n") + 2) << 0;
    QTest::newRow("chunked, closes before the end of the trailers")
        << chunked << int(Behaviour::CloseAfterCut) << int(chunked.size() - 2) << 0;
    QTest::newRow("chunked, closes in chunk data, later")
        << chunked << int(Behaviour::HoldBody) << chunkedHead + 5000 << 4096;
    QTest::newRow("chunked, stalls in chunk data")
        << chunked << int(Behaviour::StallAfterCut) << chunkedHead + 5000 << 0;
    QByteArray badSize = chunked;
    badSize.replace(secondSizeLine, 3, "zz8");
    QTest::newRow("chunked, size line not hex") << badSize << int(Behaviour::Respond) << 0 << 0;
}

void TestFetch::bodyCutShortIsUrlFailure()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, behaviour);
    QFETCH(int, cutAt);
    QFETCH(int, closeAfterBytes);
    FetchRig rig;
    rig.fetch.setIdleTimeout(300ms);
    rig.server.setPlan({reply, Behaviour(behaviour), cutAt});
    rig.progress.onAdvance = [&](qint64 done) {
        if (done == closeAfterBytes)
            rig.server.closeHeldBodies();
    };

    QElapsedTimer clock;
    clock.start();
    try {
        rig.run();
        QFAIL("a body cut short was taken as whole");
    } catch (const base::Failure &failure) {
        QCOMPARE(failure.number(), 521);
    }
    QVERIFY2(clock.elapsed() < 60000, QByteArray::number(clock.elapsed()).constData());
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
    QVERIFY(rig.run());
    QCOMPARE(turnsWhileHeld, 10);
    QCOMPARE(readFile(rig.target), body);
}

void TestFetch::slowDripStillCompletes()
{
    FetchRig rig;
    // The whole body takes longer than the idle time-out, each gap far less.
    rig.fetch.setIdleTimeout(2s);
    const QByteArray body = "line one\r\nline two\r\n"_ba;
    rig.server.setPlan({LoopbackServer::httpReply(200, body), Behaviour::Drip, 0, 150});
    QVERIFY(rig.run());
    QCOMPARE(readFile(rig.target), body);
    // The dripped body reaches the file as it arrives, not in one piece at the end.
    QVERIFY(rig.progress.advances.size() > 1);
}

void TestFetch::cancelledTurnClosesTheFileAndPasses()
{
    FetchRig rig;
    const QByteArray body = bodyOfLength(10000);
    rig.server.setPlan({LoopbackServer::httpReply(200, body)});
    rig.progress.onAdvance = [&](qint64) { rig.session.cancelRequested = true; };
    rig.onTurn = [&] {
        if (rig.session.cancelRequested)
            throw base::Cancelled();
    };
    QVERIFY_THROWS_EXCEPTION(base::Cancelled, rig.run());
    QCOMPARE(readFile(rig.target), body.left(4096));
    QCOMPARE(rig.progress.finished, 1);

    // The fetcher is usable again afterwards.
    rig.session.cancelRequested = false;
    rig.progress.onAdvance = nullptr;
    rig.server.setPlan({LoopbackServer::httpReply(200, "again"_ba)});
    QVERIFY(rig.run());
    QCOMPARE(readFile(rig.target), "again"_ba);
}

QTEST_GUILESS_MAIN(TestFetch)
#include "test_fetch.moc"
