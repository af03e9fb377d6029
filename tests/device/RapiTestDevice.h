#pragma once

#include "rapi/RapiCodec.h"
#include "rapi/RapiWire.h"
#include "rapi/SessionSource.h"
#include "RapiFileServer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handhelds for the tests of the link's desktop side, each session a socket pair
// whose far end a thread of the test serves: with the emulator's file server, or
// with a script that answers (or does not) as a broken device would.
namespace rapitest {

// Answers one request body; an empty answer hangs up, nullopt never answers, and an
// answer that starts with kRawBytes goes out as the bytes after it, unframed.
inline const QByteArray kRawBytes = QByteArrayLiteral("\xffraw:");
using Respond = std::function<std::optional<QByteArray>(const QByteArray &request)>;

inline bool readExactly(int fd, char *into, qsizetype size)
{
    qsizetype got = 0;
    while (got < size) {
        const ssize_t read = ::recv(fd, into + got, size_t(size - got), 0);
        if (read <= 0)
            return false;
        got += read;
    }
    return true;
}

class ScriptedSource : public rapi::SessionSource {
public:
    // makeRespond is called once per session, with the session's number from 1.
    ScriptedSource(rapi::Dialect announced, std::function<Respond(int session)> makeRespond)
        : announced_(announced)
        , makeRespond_(std::move(makeRespond))
    {
    }
    ~ScriptedSource() override
    {
        for (int fd : farEnds_)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &thread : threads_)
            thread.join();
        for (int fd : farEnds_)
            ::close(fd);
    }

    std::optional<rapi::Session> openSession(quint32 &lastError) override
    {
        ++sessions;
        if (refuse) {
            lastError = device::CeError::DeviceNotConnected;
            return std::nullopt;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::nullopt;
        farEnds_.push_back(pair[1]);
        Respond respond = makeRespond_(sessions);
        threads_.emplace_back([this, fd = pair[1], respond] { serve(fd, respond); });
        lastError = 0;
        return rapi::Session{pair[0], announced_};
    }

    int sessions = 0;
    bool refuse = false;
    std::atomic<int> requests = 0;
    // The request bodies of all sessions, in order.
    std::vector<QByteArray> received()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void serve(int fd, const Respond &respond)
    {
        while (true) {
            char header[4];
            if (!readExactly(fd, header, 4))
                break;
            QByteArray body(qsizetype(rapi::frameLength(header)), Qt::Uninitialized);
            if (!readExactly(fd, body.data(), body.size()))
                break;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(body);
            }
            ++requests;
            const std::optional<QByteArray> reply = respond(body);
            if (!reply) {
                // Never answers: waits until the desktop hangs up.
                char byte;
                while (::recv(fd, &byte, 1, 0) > 0) { }
                break;
            }
            if (reply->isEmpty())
                break;
            const QByteArray framed = reply->startsWith(kRawBytes) ? reply->mid(kRawBytes.size()) : rapi::frame(*reply);
            if (::send(fd, framed.constData(), size_t(framed.size()), MSG_NOSIGNAL) != framed.size())
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    rapi::Dialect announced_;
    std::function<Respond(int)> makeRespond_;
    std::vector<int> farEnds_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<QByteArray> received_;
};

// The emulator's file server on a folder, in one dialect, for every session.
inline std::function<Respond(int)> fileServer(rapi::Dialect dialect, const QString &folder,
                                              std::shared_ptr<emulator::DeviceFaults> faults
                                              = std::make_shared<emulator::DeviceFaults>())
{
    return [=](int) -> Respond {
        auto server = std::make_shared<emulator::RapiFileServer>(-1, dialect, folder, faults);
        return [server](const QByteArray &body) -> std::optional<QByteArray> { return server->answer(body); };
    };
}

} // namespace rapitest
