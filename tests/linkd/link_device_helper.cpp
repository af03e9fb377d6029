// An emulated handheld's link side as a process of its own, so that a test can run
// it inside a network namespace; every session echoes what it receives.
#include "EmulatedLink.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};

void echo(int fd)
{
    char bytes[256];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0 || ::send(fd, bytes, size_t(n), MSG_NOSIGNAL) != n)
            break;
    }
    ::close(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    return emulator::link::runEmulatedDevice(
        app.arguments().mid(1), [](int fd, rapi::Dialect) { std::thread(echo, fd).detach(); }, stopRequested);
}
