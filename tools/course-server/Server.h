#pragma once

#include "Catalogue.h"

#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

struct ServerSettings {
    std::string endpointPath;
    std::string secret;
    std::uint64_t syntheticBytes = 0;
    std::uint64_t stallBeforeHeadersMs = 0;
    std::uint64_t stallMidBodyMs = 0;
};

// The path of an endpoint URL: "http://host:port/a/b.cfm?" gives "/a/b.cfm".
std::string endpointPathOf(const std::string &url);

class CourseServer {
public:
    // A club asks for all its handhelds' databases at once: this many are served at a
    // time, and this many connections wait to be taken.
    static constexpr int kWorkers = 32;
    static constexpr int kConnectionQueue = 128;

    CourseServer(const Catalogue &catalogue, ServerSettings settings);
    ~CourseServer();
    CourseServer(const CourseServer &) = delete;
    CourseServer &operator=(const CourseServer &) = delete;

    // The port listened on (the free one picked for port 0), or -1 on failure.
    int bind(const std::string &address, int port);
    // Serves until stop(); call after bind().
    void run();
    void stop();

private:
    void answer(const httplib::Request &request, httplib::Response &response);
    void answerEndpoint(const httplib::Request &request, httplib::Response &response);

    const Catalogue &m_catalogue;
    ServerSettings m_settings;
    std::unique_ptr<httplib::Server> m_server;
    // The socket the server listens on, once it is made.
    int m_listening = -1;
};
