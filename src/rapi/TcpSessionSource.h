#pragma once

#include "rapi/SessionSource.h"

#include <QString>

#include <chrono>

namespace rapi {

// Sessions straight from a TCP port where a handheld emulator serves remote access
// (tests, tools, the benchmark): every session is one new connection. The connect
// waits at most kPollMilliseconds at a time and gives a turn between waits.
class TcpSessionSource : public SessionSource {
public:
    static constexpr int kPollMilliseconds = 8;
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{30000};

    TcpSessionSource(QString host, quint16 port, Dialect dialect, Turn turn = {},
                     std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);

    std::optional<Session> openSession(quint32 &lastError) override;

    // How many sessions were asked for so far.
    int sessionsOpened() const { return opened_; }

private:
    int connectTo(const void *address, unsigned length, int family, std::chrono::steady_clock::time_point deadline);

    QString host_;
    quint16 port_;
    Dialect dialect_;
    Turn turn_;
    std::chrono::milliseconds connectTimeout_;
    int opened_ = 0;
};

} // namespace rapi
