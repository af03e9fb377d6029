#pragma once

// A PC with corvane-linkd running and emulated handhelds on their cables, whose file
// systems are folders of the test. The program and the command line reach them as
// they would on a real PC: through the sockets that CORVANE_LINK_SOCKET names.
#include "rapi/LinkProtocol.h"
#include "RapiFileServer.h"
#include "support/LinkFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <memory>
#include <vector>

namespace linktest {

// One handheld on its cable, with a daemon of its own.
class HandheldOnCable {
public:
    // `faults` count over every session of the handheld, as on one card. The daemon's
    // socket is `socketPath`, or one in a folder of its own when that is empty.
    HandheldOnCable(DeviceKind kind, const QString &name, const QString &password, const QString &folder,
                    std::shared_ptr<emulator::DeviceFaults> faults = std::make_shared<emulator::DeviceFaults>(),
                    const QString &socketPath = {})
        : folder_(folder)
        , daemon_(socketPath)
        , device_(loopbackDevice(kind, name, password),
                  [folder, faults, version = versionOf(loopbackDevice(kind, name, password))](int fd, Dialect dialect) {
                      emulator::RapiFileServer(fd, dialect, version, folder, faults).serve();
                  })
    {
    }

    // Starts the daemon, then the handheld, and points this process at the daemon.
    bool start(QString *error)
    {
        if (!startOnly(error))
            return false;
        qputenv(rapi::linkproto::kSocketVariable, QFile::encodeName(daemon_.socketPath()));
        return true;
    }

    // Starts the daemon, then the handheld; where this process looks is left as it was.
    bool startOnly(QString *error)
    {
        if (!device_.bind(error) || !daemon_.start(devicePortArguments(device_), error))
            return false;
        device_.start(daemon_.controlPort(), daemon_.legacyPort());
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

// Several handhelds, each on a cable of its own with its own daemon (as the installed
// service runs one per cable), their sockets side by side in one folder and named
// after their cables.
class HandheldsOnCables {
public:
    explicit HandheldsOnCables(QString socketFolder)
        : socketFolder_(std::move(socketFolder))
    {
    }

    // A handheld on the cable `cable`: its daemon's socket is `cable`.sock.
    HandheldOnCable &add(const QString &cable, DeviceKind kind, const QString &name, const QString &folder,
                         std::shared_ptr<emulator::DeviceFaults> faults = std::make_shared<emulator::DeviceFaults>())
    {
        cables_.push_back(std::make_unique<HandheldOnCable>(kind, name, QString(), folder, std::move(faults),
                                                            socketFolder_ + u'/' + cable + QStringLiteral(".sock")));
        return *cables_.back();
    }

    // Starts every cable, then points this process at all their sockets.
    bool start(QString *error)
    {
        QStringList sockets;
        for (const auto &cable : cables_) {
            if (!cable->startOnly(error))
                return false;
            sockets.append(cable->daemon().socketPath());
        }
        qputenv(rapi::linkproto::kSocketVariable,
                QFile::encodeName(sockets.join(QLatin1Char(rapi::linkproto::kSocketSeparator))));
        return true;
    }

    // Waits until each cable's daemon lists its handheld, by the names given in order.
    bool waitListed(const QStringList &stableNames)
    {
        for (size_t i = 0; i < cables_.size(); ++i) {
            if (!cables_[i]->waitListed(stableNames.value(qsizetype(i))))
                return false;
        }
        return true;
    }

    HandheldOnCable &operator[](size_t i) { return *cables_[i]; }
    const HandheldOnCable &operator[](size_t i) const { return *cables_[i]; }
    const QString &socketFolder() const { return socketFolder_; }

private:
    QString socketFolder_;
    std::vector<std::unique_ptr<HandheldOnCable>> cables_;
};

} // namespace linktest
