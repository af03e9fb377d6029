#pragma once

#include "DeviceFaults.h"
#include "rapi/SessionSource.h"
#include "RapiFileServer.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace emulator {

// Listens on a loopback TCP port and serves every accepted connection as one
// remote-access session on a thread of its own, over one folder and one set of
// faults shared by all sessions.
class RapiListener {
public:
    RapiListener(rapi::Dialect dialect, QString folder, std::shared_ptr<DeviceFaults> faults);
    RapiListener(rapi::Dialect dialect, OsVersion version, QString folder, std::shared_ptr<DeviceFaults> faults);
    ~RapiListener();

    RapiListener(const RapiListener &) = delete;
    RapiListener &operator=(const RapiListener &) = delete;

    // Binds 127.0.0.1:port (0: any free port); the bound port, or 0 with errno set.
    quint16 listen(quint16 port);
    // Accepts and serves until stop() is called from another thread.
    void run();
    void stop();

private:
    rapi::Dialect dialect_;
    OsVersion version_;
    QString folder_;
    std::shared_ptr<DeviceFaults> faults_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> sessions_;
};

} // namespace emulator
