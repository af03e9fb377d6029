/*
 * Runs a single HTTP request by giving one easy handle to a private multi handle, which the owner
 * advances in small steps. The constructor sets every option and queues the request; each
 * perform() then lets libcurl call back into State, where header lines build up the head and body
 * bytes fill the buffer. The accessors read what those callbacks left there, so they change only
 * through perform(). Taking bytes or lifting a hold likewise takes effect at the next perform(),
 * which decides whether to resume. Redirects are not followed here: the owner reads the location,
 * resolves it with resolveRedirect() and starts another transfer.
 */
#include "CurlTransfer.h"

#include <curl/curl.h>

#include <QByteArrayView>

#include <mutex>

namespace server {

using namespace Qt::Literals::StringLiterals;

namespace {

// The body waits here until the fetch writes it; past this, libcurl is paused.
constexpr qsizetype kBufferLimit = 64 * 1024;

bool isSuccess(long status)
{
    return status >= 200 && status <= 299;
}

struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void appendTo(Slist &list, const QByteArray &line)
{
    // On failure libcurl returns null and leaves the old list intact, so `list` still owns it when
    // the exception leaves.
    curl_slist *grown = curl_slist_append(list.get(), line.constData());
    if (!grown)
        throw TransferSetupFailed("curl_slist_append failed");
    (void)list.release();
    // The old pointer was released first because appending to a non-empty list returns the same
    // head; resetting without that would free the list just grown.
    list.reset(grown);
}

// A null result means a different header, while a header present without a value gives an empty
// but non-null array; callers tell the two apart with isNull(). For the name "Location", the line
// "Location: /a" has its colon at index 8 and yields "/a".
QByteArray headerValue(QByteArrayView line, QByteArrayView name)
{
    if (line.size() <= name.size() || line.at(name.size()) != ':')
        return {};
    if (line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray value = line.sliced(name.size() + 1).trimmed().toByteArray();
    return value.isNull() ? QByteArray("") : value;
}

} // namespace

bool curlReady()
{
    // A function-local static is initialised once even when several threads arrive together, and a
    // failure is remembered, not retried.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct CurlTransfer::State {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    bool added = false;
    Slist headers;
    Slist resolve;
    // libcurl writes here for as long as the easy handle exists, so the buffer must live as long
    // as the handle.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool headComplete = false;
    long status = 0;
    QByteArray contentType;
    QByteArray contentEncoding;
    QByteArray transferEncoding;
    bool hasContentLength = false;
    bool framedByVersion = false;
    QByteArray location;

    bool finished = false;
    CURLcode result = CURLE_OK;

    QByteArray buffer;
    qint64 received = 0;
    // `held` is what the owner wants; `paused` is what libcurl was last told or told us.
    // resumeIfRoom() brings the two together.
    bool held = false;
    bool paused = false;

    // The body of a destructor runs before the members go, so the easy handle is gone before the
    // `headers` and `resolve` lists it points to are freed. The handle leaves the multi handle
    // before either is cleaned up.
    ~State()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }

    // curl_easy_setopt is variadic and converts nothing, so T must be exactly what the option
    // expects: numbers are passed as long (1L), not int.
    template <typename T> void set(CURLoption option, T value)
    {
        if (curl_easy_setopt(easy, option, value) != CURLE_OK)
            throw TransferSetupFailed("curl_easy_setopt failed");
    }

    // Each status line starts from nothing, so that fields of an interim answer or a proxy's 407
    // do not leak into the answer that follows.
    void startNewHead()
    {
        headComplete = false;
        status = 0;
        contentType.clear();
        contentEncoding.clear();
        transferEncoding.clear();
        hasContentLength = false;
        framedByVersion = false;
        location.clear();
    }

    void onHeaderLine(QByteArrayView line)
    {
        received += line.size();
        if (line.startsWith("HTTP/")) {
            startNewHead();
            // HTTP/2 and later frame every body.
            framedByVersion = line.size() > 5 && line.at(5) >= '2' && line.at(5) <= '9';
            return;
        }
        if (line.trimmed().isEmpty()) {
            // A blank line ends a head. After a 100 the code is below 200, so headComplete stays
            // false and the next status line starts over.
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            // An interim answer is followed by the real one.
            if (code >= 200) {
                status = code;
                headComplete = true;
            }
            return;
        }
        // Repeated coding headers are joined, since each one adds a coding: "gzip" and then "br"
        // become "gzip, br". For Content-Type and Location the last one wins.
        if (QByteArray value = headerValue(line, "Content-Type"); !value.isNull())
            contentType = value;
        else if (QByteArray value = headerValue(line, "Content-Encoding"); !value.isNull())
            contentEncoding += (contentEncoding.isEmpty() ? QByteArray() : ", "_ba) + value;
        else if (QByteArray value = headerValue(line, "Transfer-Encoding"); !value.isNull())
            transferEncoding += (transferEncoding.isEmpty() ? QByteArray() : ", "_ba) + value;
        else if (!headerValue(line, "Content-Length").isNull())
            hasContentLength = true;
        else if (QByteArray value = headerValue(line, "Location"); !value.isNull())
            location = value;
    }

    size_t onBody(const char *data, size_t length)
    {
        // Only a successful answer has a body worth keeping; the body of a
        // proxy's 407 that libcurl answers itself, or of an answer the fetch
        // refuses, is dropped.
        if (!headComplete || !isSuccess(status) || !codingOf().isEmpty()) {
            // The dropped bytes are still reported as consumed; a smaller number would make
            // libcurl abort the transfer with a write error.
            received += qint64(length);
            return length;
        }
        // The limit is tested before the append, so the buffer can pass it by one delivery: with
        // 65,535 bytes waiting, a block of 16,384 is still taken, giving 81,919. Bytes refused by
        // a pause are not counted, because libcurl delivers them again later.
        if (held || buffer.size() >= kBufferLimit) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        received += qint64(length);
        buffer.append(data, qsizetype(length));
        return length;
    }

    // The codings of the body other than identity and chunked, which libcurl
    // takes off itself.
    QByteArray codingOf() const
    {
        // Content-Encoding "gzip" with Transfer-Encoding "chunked" gives "gzip"; "identity" alone
        // gives an empty result, which onBody() takes as a body it may keep.
        QByteArray codings;
        for (const QByteArray &header : {contentEncoding, transferEncoding}) {
            for (const QByteArray &part : header.split(',')) {
                const QByteArray coding = part.trimmed().toLower();
                if (coding.isEmpty() || coding == "identity" || coding == "chunked")
                    continue;
                codings += (codings.isEmpty() ? QByteArray() : ", "_ba) + coding;
            }
        }
        return codings;
    }

    void readMessages()
    {
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    void resumeIfRoom()
    {
        const bool wantPause = held || buffer.size() >= kBufferLimit;
        if (wantPause == paused || finished)
            return;
        // This is set before the call because curl_easy_pause can run onBody() at once, which may
        // set `paused` again; assigning afterwards would overwrite that and leave the transfer
        // stuck.
        paused = wantPause;
        // Resuming may deliver the data held back at once, and pause again.
        curl_easy_pause(easy, wantPause ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    }
};

namespace {

size_t headerCallback(char *data, size_t size, size_t count, void *user)
{
    // libcurl does not end the data with a null byte, so the length has to come from size * count.
    static_cast<CurlTransfer::State *>(user)->onHeaderLine(QByteArrayView(data, qsizetype(size * count)));
    return size * count;
}

size_t writeCallback(char *data, size_t size, size_t count, void *user)
{
    return static_cast<CurlTransfer::State *>(user)->onBody(data, size * count);
}

} // namespace

CurlTransfer::CurlTransfer(const TransferSettings &settings)
    : state_(std::make_unique<State>())
{
    if (!curlReady())
        throw TransferSetupFailed("curl_global_init failed");
    // state_ is already built here, so if a later step throws, its destructor still frees
    // whichever handles and lists exist.
    State &s = *state_;
    s.multi = curl_multi_init();
    s.easy = curl_easy_init();
    if (!s.multi || !s.easy)
        throw TransferSetupFailed("curl_multi_init or curl_easy_init failed");

    // No signals: a name lookup's time-out must not raise SIGALRM in the window's
    // process.
    s.set(CURLOPT_NOSIGNAL, 1L);
    s.set(CURLOPT_ERRORBUFFER, s.errorBuffer);
    // libcurl copies string options, so `settings` need not outlive the constructor. Lists are not
    // copied, which is why State owns them.
    s.set(CURLOPT_URL, settings.url.constData());
    s.set(CURLOPT_PROTOCOLS_STR, "http,https");
    s.set(CURLOPT_FOLLOWLOCATION, 0L);
    s.set(CURLOPT_USERAGENT, "Corvane Ride Golf");
    appendTo(s.headers, "Pragma: no-cache"_ba);
    appendTo(s.headers, "Cache-Control: no-cache"_ba);
    // The body is asked for as it is. libcurl does not decode a coding sent
    // anyway: a gzip stream cut short would decode to a shorter body without an
    // error, so the fetch refuses coded bodies instead (see coding()).
    appendTo(s.headers, "Accept-Encoding: identity"_ba);
    s.set(CURLOPT_HTTPHEADER, s.headers.get());
    s.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    s.set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);

    // The proxy is the one the system's settings chose; an empty one means none,
    // whatever libcurl would read from the environment.
    s.set(CURLOPT_PROXY, settings.proxy.url.constData());
    s.set(CURLOPT_NOPROXY, "");
    if (!settings.proxy.url.isEmpty()) {
        s.set(CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
        // Without this, the proxy's "200" to CONNECT would reach onHeaderLine() and pass for the
        // head of the final answer.
        s.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!settings.proxy.user.isEmpty()) {
            s.set(CURLOPT_PROXYUSERNAME, settings.proxy.user.constData());
            s.set(CURLOPT_PROXYPASSWORD, settings.proxy.password.constData());
        }
    }

    s.set(CURLOPT_SSL_VERIFYPEER, 1L);
    s.set(CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray authorities = settings.certificateAuthorities.toLocal8Bit();
    if (!authorities.isEmpty()) {
        s.set(CURLOPT_CAINFO, authorities.constData());
        // Clearing the directory keeps libcurl's default certificate directory from being trusted
        // beside the given file.
        s.set(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    for (const QByteArray &mapping : settings.hostMappings)
        appendTo(s.resolve, mapping);
    if (s.resolve)
        s.set(CURLOPT_RESOLVE, s.resolve.get());

    // A count of 0 selects libcurl's own default connect timeout, not an unlimited wait.
    s.set(CURLOPT_CONNECTTIMEOUT_MS, long(settings.connectTimeout.count()));
    s.set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, long(settings.happyEyeballsDelay.count()));

    s.set(CURLOPT_HEADERFUNCTION, &headerCallback);
    s.set(CURLOPT_HEADERDATA, &s);
    s.set(CURLOPT_WRITEFUNCTION, &writeCallback);
    s.set(CURLOPT_WRITEDATA, &s);

    if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK)
        throw TransferSetupFailed("curl_multi_add_handle failed");
    s.added = true;
}

CurlTransfer::~CurlTransfer() = default;

void CurlTransfer::perform()
{
    State &s = *state_;
    // Resuming comes first so that room made by take() is used in this very turn; messages are
    // read last to catch a transfer that ends in it.
    s.resumeIfRoom();
    int running = 0;
    curl_multi_perform(s.multi, &running);
    s.readMessages();
}

void CurlTransfer::poll(std::chrono::milliseconds limit)
{
    // Also when the transfer has ended or is paused: curl_multi_poll then sleeps,
    // and a held transfer waits out its turn instead of spinning.
    State &s = *state_;
    // A limit that has already run out, say -5 ms, becomes 0 and returns at once; libcurl rejects
    // negative timeouts.
    curl_multi_poll(s.multi, nullptr, 0, int(std::max<qint64>(limit.count(), 0)), nullptr);
}

bool CurlTransfer::headComplete() const
{
    return state_->headComplete;
}

int CurlTransfer::status() const
{
    return int(state_->status);
}

QByteArray CurlTransfer::contentType() const
{
    return state_->contentType;
}

QByteArray CurlTransfer::location() const
{
    return state_->location;
}

QByteArray CurlTransfer::coding() const
{
    return state_->codingOf();
}

bool CurlTransfer::framed() const
{
    const State &s = *state_;
    // An HTTP/1.1 answer with neither a length nor chunks ends when the connection closes, so a
    // body cut short would look complete.
    return s.framedByVersion || s.hasContentLength || s.transferEncoding.toLower().contains("chunked");
}

bool CurlTransfer::encrypted() const
{
    const char *scheme = nullptr;
    // The scheme may be null before a connection has been used, which counts as not encrypted.
    if (curl_easy_getinfo(state_->easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme)
        return false;
    return QByteArray(scheme).compare("https", Qt::CaseInsensitive) == 0;
}

qint64 CurlTransfer::bodyLength() const
{
    const State &s = *state_;
    curl_off_t length = -1;
    if (curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return qint64(length);
}

bool CurlTransfer::finished() const
{
    return state_->finished;
}

bool CurlTransfer::succeeded() const
{
    // An HTTP error such as 404 also succeeds here, since libcurl is not asked to fail on it; the
    // status has to be checked separately.
    return state_->finished && state_->result == CURLE_OK;
}

QString CurlTransfer::errorText() const
{
    const State &s = *state_;
    const QByteArray detail(s.errorBuffer);
    // The error buffer holds the more specific text but can stay empty, in which case the general
    // text for the result code is used.
    const QByteArray text = detail.isEmpty() ? QByteArray(curl_easy_strerror(s.result)) : detail.trimmed();
    return QStringLiteral("curl error %1: %2").arg(int(s.result)).arg(QString::fromUtf8(text));
}

qsizetype CurlTransfer::buffered() const
{
    return state_->buffer.size();
}

QByteArray CurlTransfer::take(qsizetype most)
{
    State &s = *state_;
    // With 10 bytes waiting, take(4) returns the first 4 and leaves 6; asking for more than is
    // there returns what there is. Bytes can remain after the transfer has finished, so the buffer
    // must be emptied even then.
    const QByteArray piece = s.buffer.left(most);
    s.buffer.remove(0, piece.size());
    return piece;
}

qint64 CurlTransfer::received() const
{
    return state_->received;
}

void CurlTransfer::hold(bool held)
{
    state_->held = held;
}

QByteArray resolveRedirect(const QByteArray &base, const QByteArray &location)
{
    struct UrlDeleter {
        void operator()(CURLU *url) const { curl_url_cleanup(url); }
    };
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // Setting a full URL first makes the second set resolve against it: with the base path /a/b,
    // the location "c" becomes /a/c.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK)
        return {};
    // The flags libcurl uses when it follows a redirect itself.
    const QByteArray target = location.trimmed();
    // Schemes libcurl does not support still parse here; a CurlTransfer given such a URL fails,
    // because it allows only http and https.
    if (target.isEmpty()
        || curl_url_set(url.get(), CURLUPART_URL, target.constData(),
                        CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME)
            != CURLUE_OK)
        return {};
    char *resolved = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return {};
    // The string belongs to libcurl, so it is copied before curl_free releases it.
    const QByteArray result(resolved);
    curl_free(resolved);
    return result;
}

} // namespace server
