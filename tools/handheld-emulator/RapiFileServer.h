#pragma once

#include "device/FolderDevice.h"
#include "device/rapi/RapiCodec.h"
#include "DeviceFaults.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <set>

namespace emulator {

// The handheld's side of one remote-access connection: reads requests in one
// dialect, carries them out on a file system held in a folder (device root "\" is
// the folder, with the folder device's path rules), and answers them. The
// connection is handed in already open (a TCP session of its own, or one that the
// link flows set up first); the server owns it from then on and closes it.
class RapiFileServer {
public:
    // The version the emulated handheld reports in each dialect.
    static constexpr quint32 kRapi1Major = 5;
    static constexpr quint32 kRapi1Minor = 0;
    static constexpr quint32 kRapi2Major = 5;
    static constexpr quint32 kRapi2Minor = 2;
    static constexpr quint32 kBuild = 1700;

    RapiFileServer(int fd, device::rapi::Dialect dialect, const QString &folder,
                   std::shared_ptr<DeviceFaults> faults = std::make_shared<DeviceFaults>());
    ~RapiFileServer();

    RapiFileServer(const RapiFileServer &) = delete;
    RapiFileServer &operator=(const RapiFileServer &) = delete;

    // Serves until the desktop hangs up, a request cannot be read, or a fault
    // drops the link. Blocks the calling thread.
    void serve();

    // The reply body for one request body, or an empty array when the connection
    // is to be dropped instead of answered.
    QByteArray answer(QByteArrayView requestBody);

private:
    bool receive(char *into, qsizetype size);
    bool sendAll(QByteArrayView bytes);
    device::rapi::Reply carryOut(const device::rapi::Request &request);
    device::rapi::Reply createFile(const device::rapi::Request &request);
    device::rapi::Reply readFile(const device::rapi::Request &request);
    device::rapi::Reply writeFile(const device::rapi::Request &request);
    device::rapi::Reply boolReply(qint32 result);
    bool exists(const QString &devicePath) const;

    int fd_;
    device::rapi::Dialect dialect_;
    QString folder_;
    device::FolderDevice files_;
    std::shared_ptr<DeviceFaults> faults_;
    // Files opened at a path whose reads never end.
    std::set<device::CeHandle> endless_;
};

} // namespace emulator
