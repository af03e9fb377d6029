#pragma once

// corvane-linkd started as a real process on loopback, with ports of its own, and
// emulated handhelds connecting to it from threads of the test.
#include "EmulatedLink.h"
#include "rapi/LinkClient.h"
#include "RapiFileServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace linktest {

using emulator::link::DeviceKind;
using emulator::link::DeviceOptions;
using emulator::link::EmulatedDevice;
using rapi::Dialect;
using rapi::LinkClient;

inline constexpr int kHangBoundMs = 60000;

// A session on the handheld's side that sends back whatever it receives.
inline void echoSession(int fd)
{
    char bytes[256];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0 || ::send(fd, bytes, size_t(n), MSG_NOSIGNAL) != n)
            break;
    }
    ::close(fd);
}

using ServeSession = std::function<void(int fd, Dialect dialect)>;

// An emulated handheld on its own thread; each session is served on a thread of its
// own, echoed unless the test serves it otherwise.
class DeviceThread {
public:
    explicit DeviceThread(
        DeviceOptions options, ServeSession serve = [](int fd, Dialect) { echoSession(fd); })
        : serve_(std::move(serve))
        , device_(std::move(options), [this](int fd, Dialect dialect) {
            std::lock_guard lock(mutex_);
            sessions_.emplace_back(serve_, fd, dialect);
        })
    {
    }
    ~DeviceThread() { stop(); }

    bool bind(QString *error) { return device_.bindListeners(error); }
    quint16 promptPort() const { return device_.boundPromptPort(); }
    quint16 rapiPort() const { return device_.boundRapiPort(); }

    void start(quint16 controlPort, quint16 legacyPort)
    {
        device_.setDesktopPorts(controlPort, legacyPort);
        thread_ = std::thread([this] {
            QString error;
            device_.run(stop_, &error);
        });
    }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mutex_);
        for (std::thread &session : sessions_)
            session.detach(); // each ends when the desktop closes its end
        sessions_.clear();
    }

private:
    ServeSession serve_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    EmulatedDevice device_;
    std::thread thread_;
};

// corvane-linkd with its ports chosen by the system, told back on its first line; its
// socket in a folder of its own, or where the test says.
class Daemon {
public:
    Daemon() = default;
    explicit Daemon(QString socketPath)
        : socketPath_(std::move(socketPath))
    {
    }

    bool start(const QStringList &extra, QString *error)
    {
        if (socketPath_.isEmpty())
            socketPath_ = dir_.filePath(QStringLiteral("link.sock"));
        QStringList arguments = {QStringLiteral("--listen-host"),  QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--device-host"),  QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--control-port"), QStringLiteral("0"),
                                 QStringLiteral("--legacy-port"),  QStringLiteral("0"),
                                 QStringLiteral("--socket"),       socketPath_,
                                 QStringLiteral("--reprompt-ms"),  QStringLiteral("200")};
        // Started as root (as on a build machine), the daemon becomes an unprivileged user.
        if (::geteuid() == 0 && launcher_.isEmpty())
            arguments << QStringLiteral("--user") << QStringLiteral("nobody");
        if (launcher_.isEmpty())
            process_.start(QStringLiteral(LINKD_BINARY), arguments + extra);
        else
            process_.start(launcher_.first(),
                           launcher_.mid(1) + QStringList{QStringLiteral(LINKD_BINARY)} + arguments + extra);
        if (!process_.waitForStarted(kHangBoundMs)) {
            *error = process_.errorString();
            return false;
        }
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kHangBoundMs)) {
                *error = QString::fromLocal8Bit(process_.readAllStandardError());
                return false;
            }
        }
        const QString line = QString::fromLocal8Bit(process_.readLine());
        const auto match = QRegularExpression(QStringLiteral("control port (\\d+) legacy port (\\d+)")).match(line);
        if (!match.hasMatch()) {
            *error = line;
            return false;
        }
        controlPort_ = quint16(match.captured(1).toUInt());
        legacyPort_ = quint16(match.captured(2).toUInt());
        return true;
    }

    ~Daemon()
    {
        process_.terminate();
        if (!process_.waitForFinished(kHangBoundMs))
            process_.kill();
    }

    // Started through `launcher` (a program and its arguments, the daemon's command
    // line after them), as a service manager would start it.
    void startThrough(QStringList launcher) { launcher_ = std::move(launcher); }

    LinkClient client() const { return LinkClient(socketPath_); }
    const QString &socketPath() const { return socketPath_; }
    quint16 controlPort() const { return controlPort_; }
    quint16 legacyPort() const { return legacyPort_; }
    QString log()
    {
        log_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return log_;
    }
    QProcess &process() { return process_; }

private:
    QTemporaryDir dir_;
    QString socketPath_;
    QStringList launcher_;
    QProcess process_;
    QString log_;
    quint16 controlPort_ = 0;
    quint16 legacyPort_ = 0;
};

inline DeviceOptions loopbackDevice(DeviceKind kind, const QString &name, const QString &password)
{
    DeviceOptions options;
    options.kind = kind;
    options.name = name;
    options.password = password;
    options.desktopHost = QStringLiteral("127.0.0.1");
    options.bindHost = QStringLiteral("127.0.0.1");
    options.promptPort = 0;
    options.deviceRapiPort = 0;
    if (kind == DeviceKind::Older) {
        options.osMajor = 4;
        options.osMinor = 20;
    }
    return options;
}

// The version the handheld's info record gives, which its sessions report as well.
inline emulator::OsVersion versionOf(const DeviceOptions &options)
{
    return {options.osMajor, options.osMinor, options.osBuild};
}

inline QStringList devicePortArguments(const DeviceThread &device)
{
    return {QStringLiteral("--prompt-host"),      QStringLiteral("127.0.0.1"),
            QStringLiteral("--prompt-port"),      QString::number(device.promptPort()),
            QStringLiteral("--device-rapi-port"), QString::number(device.rapiPort())};
}

inline std::optional<rapi::linkproto::HandheldEntry> listed(const LinkClient &client, const QString &stableName)
{
    QString error;
    const auto entries = client.list(&error);
    if (!entries)
        return std::nullopt;
    for (const auto &entry : *entries) {
        if (entry.stableName == stableName)
            return entry;
    }
    return std::nullopt;
}

} // namespace linktest
