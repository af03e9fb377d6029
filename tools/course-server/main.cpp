/*
 * Starts the course server from its command line and keeps it up until SIGTERM or SIGINT arrives.
 * Options are parsed first, then the catalogue is opened and the port bound, so a bad option
 * (status 2) or a failed open or bind (status 1) ends the program before any thread exists. The
 * server then runs on its own thread while the main thread sleeps in sigwait.
 */
#include "Catalogue.h"
#include "Options.h"
#include "Server.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#ifndef CORVANE_ENDPOINT_URL
#error "CORVANE_ENDPOINT_URL must be defined by the build"
#endif
#ifndef CORVANE_REQUEST_SECRET
#error "CORVANE_REQUEST_SECRET must be defined by the build"
#endif

int main(int argc, char **argv)
{
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "course-server: %s\n\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    const Options &options = *parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    // SIGTERM and SIGINT are taken by sigwait below, never by a handler; every
    // thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Catalogue> catalogue;
    try {
        catalogue = Catalogue::open(options.databasePath);
    } catch (const CatalogueError &error) {
        std::fprintf(stderr, "course-server: %s\n", error.what());
        return 1;
    }

    const std::string endpointPath = endpointPathOf(CORVANE_ENDPOINT_URL);
    // The server keeps a reference to the catalogue, so the catalogue is declared first and
    // destroyed last.
    CourseServer server(*catalogue,
                        {endpointPath, CORVANE_REQUEST_SECRET, options.syntheticBytes, options.stallBeforeHeadersMs,
                         options.stallMidBodyMs});
    const int port = server.bind(options.bindAddress, options.port);
    if (port < 0) {
        std::fprintf(stderr, "course-server: cannot listen on %s port %d\n", options.bindAddress.c_str(), options.port);
        return 1;
    }
    const bool ipv6 = options.bindAddress.find(':') != std::string::npos;
    std::printf("course-server listening on http://%s%s%s:%d%s\n", ipv6 ? "[" : "", options.bindAddress.c_str(),
                ipv6 ? "]" : "", port, endpointPath.c_str());
    // Piped output is block-buffered, so without this a waiting parent process would not see the
    // port.
    std::fflush(stdout);

    std::thread listener([&server] {
        server.run();
        // Wakes the main thread should the listener end on its own.
        ::kill(::getpid(), SIGTERM);
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The thread uses server by reference and must be joined before server goes out of scope.
    server.stop();
    listener.join();
    std::fprintf(stderr, "course-server: stopped\n");
    return 0;
}
