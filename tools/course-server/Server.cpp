/*
 * Serves the catalogue over HTTP GET and writes one log line per request. The constructor installs
 * the library's hooks; bind() and then run() start the serving. A request passes the pre-routing
 * hook, then answer(), which hands the endpoint's path to answerEndpoint(); there checkRequest()
 * reads the query and the body is built or set up for streaming. The hooks, handlers and streamed
 * body share a thread-local RequestLog, which the logger prints at the end.
 */
#include "Server.h"

#include "CourseData.h"
#include "RequestQuery.h"
#include "Responses.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <sys/socket.h>
#include <thread>

namespace {

using httplib::Request;
using httplib::Response;

// The least size of a streamed piece, except the last: appendNext() adds whole lines, so a piece
// can run past 65,536 bytes by part of a line.
constexpr std::size_t kChunkBytes = 64 * 1024;

// What the log line of the request being answered on this thread reports. The
// handler, a streamed body and the logger of one request all run on the thread
// that serves its connection.
struct RequestLog {
    // Stays "-" for a request that checkRequest() did not accept or that was not for the endpoint.
    std::string type = "-";
    bool refused = false;
    // A streamed response leaves response.body empty, so the logger has to take its size from
    // streamedBytes.
    bool streamed = false;
    std::uint64_t streamedBytes = 0;
    std::string stalls;
};
// A worker thread serves many requests one after another, so this has to be cleared between them.
// Being per thread, it needs no lock.
thread_local RequestLog tRequestLog;

// Paths and methods come from the network: keep control bytes out of the log.
std::string printable(const std::string &text)
{
    std::string result = text;
    for (char &byte : result) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code >= 0x7F)
            byte = '?';
    }
    return result;
}

// The refusal travels in the body under status 200. That status also keeps the library's error
// handler out of it, which runs for 400 and above.
void refuse(Response &response, std::string_view problem)
{
    tRequestLog.refused = true;
    response.status = 200;
    response.set_content(errorResponse(problem), kResponseContentType);
}

std::string transportProblem(int status)
{
    switch (status) {
    case 400:
        return "The request could not be read.";
    case 404:
        return "There is nothing at this address.";
    case 414:
        return "The request is too long.";
    case 500:
        return "The server could not answer the request.";
    default:
        return "The server does not answer this kind of request.";
    }
}

// Streams the course database text so that its size never matters for memory.
struct StreamState {
    // Remembers the position in the text between the provider's calls, so each call just asks for
    // the next piece.
    CourseDatabaseText text;
    std::string chunk;
    // The body pauses once for stallMs, after stallAfterBytes.
    std::uint64_t stallMs = 0;
    // Half of syntheticBytes. With syntheticBytes 0 this is 0 too, and the pause follows the first
    // piece.
    std::uint64_t stallAfterBytes = 0;
    bool stalled = false;
};

// Sleeps on the worker thread, so a stalled response keeps one of the kWorkers busy. The note
// starts with a space because the logger prints it straight after the other fields.
void stall(std::uint64_t milliseconds, const std::string &where)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    tRequestLog.stalls += " stalled " + std::to_string(milliseconds) + " ms " + where;
}

} // namespace

std::string endpointPathOf(const std::string &url)
{
    std::string_view rest = url;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return "/";
    rest.remove_prefix(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// The catalogue is held by reference and has to outlive the server. The hooks capture this, which
// stays valid because the object can be neither copied nor moved.
CourseServer::CourseServer(const Catalogue &catalogue, ServerSettings settings)
    : m_catalogue(catalogue)
    , m_settings(std::move(settings))
    , m_server(std::make_unique<httplib::Server>())
{
    // Address reuse only: a port shared with another server (SO_REUSEPORT) would
    // split the requests between the two without a word.
    m_server->set_socket_options([this](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // Kept for bind(), which needs the socket for its second listen().
        m_listening = socket;
    });
    // The library takes ownership of the pool. A connection holds its worker while it is being
    // served, so further ones wait for a free thread.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    m_server->set_pre_routing_handler([](const Request &request, Response &) {
        tRequestLog = {};
        // Responses go out uncompressed, whatever the client accepts: the
        // library's compression of a streamed body is slow enough (brotli above
        // all) to stall a benchmark download for minutes and holds memory for it.
        // The request object is the library's own, not a constant.
        const_cast<Request &>(request).headers.erase("Accept-Encoding");
        // Unhandled lets the request go on to the GET handler.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->Get(".*", [this](const Request &request, Response &response) { answer(request, response); });
    m_server->set_exception_handler([](const Request &, Response &response, std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            // The details go to the log alone; the client gets the fixed sentence for status 500.
            std::fprintf(stderr, "course-server: %s\n", printable(error.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "course-server: unknown failure\n");
        }
        response.status = 500;
        response.set_content(errorResponse(transportProblem(500)), kResponseContentType);
    });
    m_server->set_error_handler(httplib::Server::HandlerWithResponse([](const Request &, Response &response) {
        // A body that is already there explains the failure, as after the exception handler, and
        // is left as it is.
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        tRequestLog.refused = true;
        response.set_content(errorResponse(transportProblem(response.status)), kResponseContentType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    m_server->set_logger([](const Request &request, const Response &response) {
        // For a streamed body this counts the text handed to the sink, without the framing of the
        // chunks.
        const std::uint64_t bytes = tRequestLog.streamed ? tRequestLog.streamedBytes : response.body.size();
        std::fprintf(stderr, "%s %s type=%s status=%d bytes=%llu%s%s\n", printable(request.method).c_str(),
                     printable(request.path).c_str(), tRequestLog.type.c_str(), response.status,
                     static_cast<unsigned long long>(bytes), tRequestLog.refused ? " refused" : "",
                     tRequestLog.stalls.c_str());
        tRequestLog = {};
    });
}

CourseServer::~CourseServer() = default;

int CourseServer::bind(const std::string &address, int port)
{
    // bind_to_port() only tells success or failure, so its result is turned into the port or -1,
    // the form in which bind_to_any_port() already answers.
    const int bound = port == 0                 ? m_server->bind_to_any_port(address)
        : m_server->bind_to_port(address, port) ? port
                                                : -1;
    // The library listens with a queue of five connections: those beyond it would wait a
    // second for TCP's second try. A second listen() sets the queue's length.
    if (bound > 0 && m_listening >= 0)
        ::listen(m_listening, kConnectionQueue);
    return bound;
}

// Blocks the calling thread, so stop() has to be called from another one.
void CourseServer::run()
{
    m_server->listen_after_bind();
}

void CourseServer::stop()
{
    m_server->stop();
}

void CourseServer::answer(const Request &request, Response &response)
{
    // Compared first: with an endpoint path of "/" the endpoint is served and the status page is
    // out of reach.
    if (request.path == m_settings.endpointPath) {
        answerEndpoint(request, response);
        return;
    }
    if (request.path == "/") {
        const CatalogueCounts counts = m_catalogue.counts();
        response.set_content("course-server: serving " + std::to_string(counts.countries) + " countries, "
                                 + std::to_string(counts.regions) + " regions, " + std::to_string(counts.courses)
                                 + " courses at " + m_settings.endpointPath + "\r\n",
                             kResponseContentType);
        return;
    }
    // No body is set here; the error handler adds the sentence for 404.
    response.status = 404;
}

void CourseServer::answerEndpoint(const Request &request, Response &response)
{
    // Takes the raw target, not the parsed path, because checkRequest() does the percent-decoding
    // itself.
    const RequestCheck check = checkRequest(request.target, m_settings.secret);
    if (!check.request) {
        refuse(response, check.problem);
        return;
    }
    const CourseRequest &asked = *check.request;
    // Set before the lookups, so a refused region or course still logs its type, such as type=2
    // for a course list.
    tRequestLog.type = std::to_string(int(asked.type));

    switch (asked.type) {
    case RequestType::CountryList:
        response.set_content(countryListResponse(m_catalogue.countries()), kResponseContentType);
        return;
    case RequestType::CourseList: {
        const auto courses = m_catalogue.coursesOfRegion(asked.regionId);
        // An empty optional means an unknown region. A known region without courses passes and
        // gets a normal answer.
        if (!courses) {
            refuse(response, "Region " + std::to_string(asked.regionId) + " is not in the catalogue.");
            return;
        }
        response.set_content(courseListResponse(*courses), kResponseContentType);
        return;
    }
    case RequestType::CourseDatabase: {
        std::vector<CourseSiteBytes> sites;
        sites.reserve(asked.courseIds.size());
        // Looks up each course before streaming starts, since a refusal is no longer possible once
        // part of the body is out. One unknown id refuses the whole request.
        for (const std::int64_t id : asked.courseIds) {
            const auto site = m_catalogue.course(id);
            if (!site) {
                refuse(response, "Course " + std::to_string(id) + " is not in the catalogue.");
                return;
            }
            sites.push_back({site->id, toWindows1252(site->name), site->latitude, site->longitude});
        }
        const std::uint64_t midBody = m_settings.syntheticBytes / 2;
        auto state = std::make_shared<StreamState>(StreamState{
            CourseDatabaseText(std::move(sites), m_settings.syntheticBytes), {}, m_settings.stallMidBodyMs, midBody});
        // Set after the last possible refusal, so that a refused request logs the size of its
        // error text.
        tRequestLog.streamed = true;
        // The headers go out once this handler returns.
        if (m_settings.stallBeforeHeadersMs > 0)
            stall(m_settings.stallBeforeHeadersMs, "before the headers");
        // The library calls this again and again until sink.done(), after answerEndpoint() has
        // returned; the captured shared_ptr keeps the state alive until then. Returning false
        // breaks the response off.
        response.set_chunked_content_provider(kResponseContentType, [state](std::size_t, httplib::DataSink &sink) {
            state->chunk.clear();
            const bool more = state->text.appendNext(state->chunk, kChunkBytes);
            if (!state->chunk.empty()) {
                if (!sink.write(state->chunk.data(), state->chunk.size()))
                    return false;
                tRequestLog.streamedBytes += state->chunk.size();
            }
            // Checked after each piece, so the pause falls on a piece's end. With syntheticBytes
            // 1,000,000 the mark is 500,000: pieces of exactly 65,536 bytes would reach it with
            // the eighth, at 524,288.
            if (state->stallMs > 0 && !state->stalled && tRequestLog.streamedBytes >= state->stallAfterBytes) {
                state->stalled = true;
                stall(state->stallMs, "after " + std::to_string(tRequestLog.streamedBytes) + " bytes");
            }
            // The last call can both bring text and report the end, so done() comes after the
            // write.
            if (!more)
                sink.done();
            return true;
        });
        return;
    }
    }
}
