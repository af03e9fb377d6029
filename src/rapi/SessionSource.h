#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Where a remote-access backend gets its sessions from: the link daemon on this
// machine (a handheld on its USB cable) or, in tests and tools, a plain TCP port of
// a handheld emulator.
namespace rapi {

// What a wait for the daemon or the handheld gives its caller between two polls: in
// the program, one turn of the window (which may throw when the program closes). An
// empty one gives nothing.
using Turn = std::function<void()>;

inline void giveTurn(const Turn &turn)
{
    if (turn)
        turn();
}

// The two forms of remote-access messages: the older one starts every reply with
// a status word, the newer one does not.
enum class Dialect { Rapi1, Rapi2 };

// One remote-access session: a connected stream socket on which the next byte
// belongs to the first request. The receiver owns the descriptor and closes it.
struct Session {
    int fd = -1;
    Dialect dialect = Dialect::Rapi2;
};

// The right to write to one handheld, one writer at a time across every process of
// the PC, as a session source grants it.
struct WriterGrant {
    enum class Outcome { Granted, Held, Failed };
    Outcome outcome = Outcome::Failed;
    // Granted: the connection that keeps the right, -1 when nothing needs keeping;
    // the receiver owns it, and closing it gives the right up.
    int fd = -1;
    // Held: the holder's process and user, and the program it named.
    qint64 holderPid = 0;
    quint32 holderUid = 0;
    QString holderProgram;
    // Failed: the device's last-error code.
    quint32 error = 0;
};

class SessionSource {
public:
    virtual ~SessionSource() = default;

    // Opens a fresh session with the handheld, or nothing with the device's
    // last-error code (LastError::DeviceNotConnected when no handheld answers).
    // Any wait inside gives the window a turn at least every 20 ms.
    virtual std::optional<Session> openSession(quint32 &lastError) = 0;

    // The right to write to the handheld across every process of this PC. A source
    // that only this process reaches (a TCP port of an emulator, in tests and tools)
    // grants it at once.
    virtual WriterGrant claimWriter()
    {
        WriterGrant grant;
        grant.outcome = WriterGrant::Outcome::Granted;
        return grant;
    }
};

} // namespace rapi
