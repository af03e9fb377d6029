#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "device/DeviceFiles.h"

#include <QString>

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

    bool ready() const { return outcome == Outcome::Ready; }
};

// The connection with the handheld: its start, whether it answers, and the walk of
// its file system for DUVIRA\serial.inf and the serial number.
class DeviceConnection {
public:
    // How long ConnectDevice waits for the connection.
    static constexpr quint32 kConnectWaitMilliseconds = 30000;

    explicit DeviceConnection(DeviceFiles &files);

    bool ConnectDevice();
    QString GetDeviceVersion();
    bool IsDeviceConnected();
    // Walks the device depth first from folder for DUVIRA\serial.inf, a turn per
    // entry; the first match ends the walk. On a match the folders of handheld()
    // are set; the walk never clears them. True when this walk found the file.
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
    DeviceFiles &files_;
    base::HandheldIdentity handheld_;
};

} // namespace device
