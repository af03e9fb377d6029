#pragma once

#include "device/FolderDevice.h"
#include "DeviceFaults.h"
#include "rapi/RapiCodec.h"

#include <QByteArray>
#include <QString>

#include <memory>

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

    RapiFileServer(int fd, rapi::Dialect dialect, const QString &folder,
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
    rapi::Reply carryOut(const rapi::Request &request);
    rapi::Reply createFile(const rapi::Request &request);
    rapi::Reply readFile(const rapi::Request &request);
    rapi::Reply writeFile(const rapi::Request &request);
    rapi::Reply boolReply(qint32 result);
    bool exists(const QString &devicePath) const;

    int fd_;
    rapi::Dialect dialect_;
    QString folder_;
    device::FolderDevice files_;
    std::shared_ptr<DeviceFaults> faults_;
};

} // namespace emulator
