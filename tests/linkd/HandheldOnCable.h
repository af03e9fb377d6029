#pragma once

// A PC with corvane-linkd running and one emulated handheld on its cable, whose file
// system is a folder of the test. The program and the command line reach it as they
// would on a real PC: through the socket that CORVANE_LINK_SOCKET names.
#include "LinkFixture.h"
#include "RapiFileServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <memory>

namespace linktest {

class HandheldOnCable {
public:
    // `faults` count over every session of the handheld, as on one card.
    HandheldOnCable(DeviceKind kind, const QString &name, const QString &password, const QString &folder,
                    std::shared_ptr<emulator::DeviceFaults> faults = std::make_shared<emulator::DeviceFaults>())
        : folder_(folder)
        , device_(loopbackDevice(kind, name, password), [folder, faults](int fd, Dialect dialect) {
            emulator::RapiFileServer(fd, dialect, folder, faults).serve();
        })
    {
    }

    // Starts the daemon, then the handheld, and points this process at the daemon.
    bool start(QString *error)
    {
        if (!device_.bind(error) || !daemon_.start(devicePortArguments(device_), error))
            return false;
        device_.start(daemon_.controlPort(), daemon_.legacyPort());
        qputenv(device::rapi::linkproto::kSocketVariable, QFile::encodeName(daemon_.socketPath()));
        return true;
    }

    // Waits until the daemon lists the handheld by its stable name.
    bool waitListed(const QString &stableName)
    {
        QElapsedTimer waited;
        waited.start();
        while (!listed(daemon_.client(), stableName)) {
            if (waited.elapsed() > kHangBoundMs)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    const QString &folder() const { return folder_; }
    Daemon &daemon() { return daemon_; }

private:
    QString folder_;
    Daemon daemon_;
    DeviceThread device_;
};

} // namespace linktest
