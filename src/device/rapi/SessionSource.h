#pragma once

#include "device/HandheldWriter.h"

#include <QtGlobal>

#include <optional>

// Where a remote-access backend gets its sessions from: the link daemon on this
// machine (a handheld on its USB cable) or, in tests and tools, a plain TCP port of
// a handheld emulator.
namespace device::rapi {

// The two forms of remote-access messages: the older one starts every reply with
// a status word, the newer one does not.
enum class Dialect { Rapi1, Rapi2 };

// One remote-access session: a connected stream socket on which the next byte
// belongs to the first request. The receiver owns the descriptor and closes it.
struct Session {
    int fd = -1;
    Dialect dialect = Dialect::Rapi2;
};

class SessionSource {
public:
    virtual ~SessionSource() = default;

    // Opens a fresh session with the handheld, or nothing with the device's
    // last-error code (CeError::DeviceNotConnected when no handheld answers).
    // Any wait inside gives the window a turn at least every 20 ms.
    virtual std::optional<Session> openSession(quint32 &lastError) = 0;

    // The right to write to the handheld across every process of this PC
    // (WindowsCE::claimWriter). A source that only this process reaches (a TCP port
    // of an emulator, in tests and tools) grants it at once.
    virtual WriterClaim claimWriter() { return WriterClaim::grant(); }
};

} // namespace device::rapi
