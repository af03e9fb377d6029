#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "device/DeviceFiles.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace device {

// What a Connect found: whether a handheld answers, and its folders and serial
// number.
struct ConnectOutcome {
    enum class Outcome {
        NoAnswer, // no device answers
        NoSerial, // the device answers, but serial.inf was not found, was empty or could not be read
        Ready, // the serial number is read: the device can be updated
    };
    Outcome outcome = Outcome::NoAnswer;
    // No answer because the start was refused at once with CeError::AccessDenied: the
    // handheld on its cable would not open (locked, its password declined or
    // refused) or the link turned this user away, and the owner has been told why.
    bool turnedAway = false;
    base::HandheldIdentity handheld;
    // A failed read of serial.inf, with the device's error.
    std::optional<base::Failure> failure;
    // Why the walk for the serial file gave up before it had seen the whole device
    // (a listing without end, or one too large to be a handheld's).
    enum class WalkStop {
        None, // the walk found the file or saw every entry
        Entries, // it saw the most entries a walk takes
        Time, // it took the longest a walk may take
    };
    WalkStop walkStopped = WalkStop::None;
    // How many entries the walk saw, and for how long it walked.
    qint64 walkEntries = 0;
    std::chrono::milliseconds walkTime{0};

    bool ready() const { return outcome == Outcome::Ready; }
};

// How far a walk for DUVIRA\serial.inf goes. A handheld's file system, storage card
// included, holds some thousands of entries; a device that lists more, or takes
// longer to list them than any handheld would, is not walked to its end.
struct WalkBounds {
    using Clock = std::chrono::steady_clock;
    qint64 entries = 200000;
    std::chrono::milliseconds time{60000};
    // The time a walk reads; tests pass their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The connection with the handheld: its start, whether it answers, and the walk of
// its file system for DUVIRA\serial.inf and the serial number.
class DeviceConnection {
public:
    // How long ConnectDevice waits for the connection.
    static constexpr quint32 kConnectWaitMilliseconds = 30000;

    explicit DeviceConnection(DeviceFiles &files, WalkBounds bounds = {});

    bool ConnectDevice();
    QString GetDeviceVersion();
    bool IsDeviceConnected();
    // Walks the device depth first from folder for DUVIRA\serial.inf, a turn per
    // entry; the first match ends the walk. On a match the folders of handheld()
    // are set; the walk never clears them. True when this walk found the file.
    // Entries named "." or ".." or with a separator in their name are passed over,
    // and the walk ends at its bounds.
    bool FindSerialFile(const QString &folder);
    static QString FindDataName(const char16_t (&name)[260]);
    // Finds DUVIRA\serial.inf and reads the serial number into handheld().
    ConnectOutcome ReadDeviceSerial();

    // The Connect step: starts the connection and, when a device answers, reads its
    // serial number afresh. One rule says whether the device is ready, for the
    // window and the command line alike.
    ConnectOutcome connectHandheld();

    // The folders and serial number as the walks and reads so far left them.
    const base::HandheldIdentity &handheld() const { return handheld_; }

private:
    struct WalkStats {
        ConnectOutcome::WalkStop stopped = ConnectOutcome::WalkStop::None;
        qint64 entries = 0;
        std::chrono::milliseconds time{0};
    };

    DeviceFiles &files_;
    WalkBounds bounds_;
    base::HandheldIdentity handheld_;
    // What the last walk saw.
    WalkStats lastWalk_;
};

} // namespace device
