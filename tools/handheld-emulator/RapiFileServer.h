#pragma once

#include "device/FolderDevice.h"
#include "DeviceFaults.h"
#include "HandheldFiles.h"
#include "HandheldListings.h"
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
// The operating-system version a handheld reports, as its info record says it.
struct OsVersion {
    quint32 major = 5;
    quint32 minor = 2;
    quint32 build = 1700;

    // The version of a handheld that speaks the dialect when none is given: a plain
    // CE 5.0 for the older one, Windows Mobile 6 (5.2) for the newer.
    static OsVersion speaking(rapi::Dialect dialect);
};

class RapiFileServer {
public:
    // The path of "My Documents", the one special folder the protocol names.
    static constexpr char16_t kMyDocuments[] = u"\\My Documents";

    RapiFileServer(int fd, rapi::Dialect dialect, const QString &folder,
                   std::shared_ptr<DeviceFaults> faults = std::make_shared<DeviceFaults>());
    RapiFileServer(int fd, rapi::Dialect dialect, OsVersion version, const QString &folder,
                   std::shared_ptr<DeviceFaults> faults = std::make_shared<DeviceFaults>());
    ~RapiFileServer();

    RapiFileServer(const RapiFileServer &) = delete;
    RapiFileServer &operator=(const RapiFileServer &) = delete;

    // Serves until the desktop hangs up, a request cannot be read, or a fault
    // drops the link. Blocks the calling thread.
    void serve();

    // The reply body for one request body, or an empty array when the connection
    // is to be dropped instead of answered. A call the handheld does not know is
    // answered as a failed call.
    QByteArray answer(QByteArrayView requestBody);

private:
    bool receive(char *into, qsizetype size);
    bool sendAll(QByteArrayView bytes);
    rapi::Reply carryOut(const rapi::Request &request);
    rapi::Reply version();
    rapi::Reply createFile(const rapi::Request &request);
    // Opens the file the way the request's creation asks (every disposition of
    // CreateFile); the handle, or the invalid handle with `error` set.
    device::CeHandle openAsAsked(const rapi::Request &request, quint32 &error);
    rapi::Reply fileAttributes(const QString &path) const;
    rapi::Reply removeFolder(const QString &path);
    rapi::Reply specialFolder(quint32 folder) const;
    rapi::Reply readFile(const rapi::Request &request);
    rapi::Reply writeFile(const rapi::Request &request);
    rapi::Reply boolReply(qint32 result);
    rapi::Reply diskFreeSpace(const QString &path);
    bool exists(const QString &devicePath) const;

    int fd_;
    rapi::Dialect dialect_;
    OsVersion version_;
    QString folder_;
    device::FolderDevice files_;
    HandheldFiles handheldFiles_;
    std::shared_ptr<DeviceFaults> faults_;
    HandheldListings listings_;
};

} // namespace emulator
