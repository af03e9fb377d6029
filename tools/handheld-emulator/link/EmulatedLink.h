#pragma once

#include "rapi/SessionSource.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// The handheld's side of the USB link, played over TCP: a newer device (it waits for
// the desktop's UDP prompt, connects to the desktop's control port and opens a new
// connection for every session the desktop asks for) or an older one (it connects to
// the desktop's legacy port, echoes its pings and takes the desktop's remote-access
// connections on a port of its own). Each ready session is handed on as a connected
// descriptor; what is spoken on it is the file server's business.
namespace emulator::link {

enum class DeviceKind { Newer, Older };

// The key a locked emulated handheld announces; its low byte masks the password.
constexpr quint32 kPasswordKey = 0x5A3C96A7u;

struct DeviceOptions {
    DeviceKind kind = DeviceKind::Newer;
    QString name = QStringLiteral("Corvane");
    QString password; // empty: the handheld is not locked
    QString desktopHost = QStringLiteral("169.254.2.2");
    QString bindHost = QStringLiteral("169.254.2.1");
    quint16 controlPort = 990;
    quint16 legacyPort = 5679;
    quint16 promptPort = 5679;
    quint16 deviceRapiPort = 990;
    quint32 osMajor = 5;
    quint32 osMinor = 2;
    // Carried by an older handheld's info record; both kinds report it with their version.
    quint32 osBuild = 1700;
    bool answerPings = true; // an older device that stops echoing looks gone
};

// Called on the device's own thread with a connected session; the receiver owns the
// descriptor. It should hand the session to a thread of its own and return, so that
// the device goes on answering its link.
using SessionHandler = std::function<void(int fd, rapi::Dialect dialect)>;

// Reads --kind newer|older, --name, --password, --desktop-host, --bind-host,
// --control-port, --legacy-port, --prompt-port, --device-rapi-port, --os MAJOR.MINOR
// and --no-ping-echo; arguments it does not know are left to the caller.
std::optional<DeviceOptions> parseDeviceOptions(const QStringList &arguments, QString *error,
                                                QStringList *unused = nullptr);

class EmulatedDevice {
public:
    EmulatedDevice(DeviceOptions options, SessionHandler onSession);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice &) = delete;
    EmulatedDevice &operator=(const EmulatedDevice &) = delete;

    // Binds what the handheld listens on (the prompt port of a newer device, the
    // remote-access port of an older one); port 0 takes a free port.
    bool bindListeners(QString *error);
    quint16 boundPromptPort() const { return boundPromptPort_; }
    quint16 boundRapiPort() const { return boundRapiPort_; }

    // The desktop ports to connect to, when they were not known at construction.
    void setDesktopPorts(quint16 controlPort, quint16 legacyPort);

    // Plays the handheld until `stop` is set or the desktop ends the link. Returns
    // true when it ended without a fault; `error` says why otherwise.
    bool run(const std::atomic<bool> &stop, QString *error);

private:
    bool runNewer(const std::atomic<bool> &stop, QString *error);
    // Whether the link came up on a new control connection; nullopt when the desktop
    // broke the handshake off before the info record was through.
    std::optional<bool> handshakeNewer(int control, const std::atomic<bool> &stop);
    bool serveNewerLink(int control, const std::atomic<bool> &stop, QString *error);
    bool runOlder(const std::atomic<bool> &stop, QString *error);
    bool waitForPrompt(const std::atomic<bool> &stop, QString *error);
    bool checkPasswordAnswer(int fd, quint32 key, const std::atomic<bool> &stop, bool *accepted);
    bool serveLegacySession(int listener, const std::atomic<bool> &stop);

    DeviceOptions options_;
    SessionHandler onSession_;
    int promptSocket_ = -1;
    int rapiListener_ = -1;
    quint16 boundPromptPort_ = 0;
    quint16 boundRapiPort_ = 0;
};

// Runs a whole emulated handheld from command-line style options until `stop` is set
// or the desktop ends the link; 0 on a clean end, 2 on wrong options, 1 otherwise.
int runEmulatedDevice(const QStringList &arguments, const SessionHandler &onSession, const std::atomic<bool> &stop);

} // namespace emulator::link
