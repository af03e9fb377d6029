#pragma once

#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QString>

namespace device {

// Connection, serial number, file transfer and information file of the device,
// over the remote-access operations.
class DeviceLink {
public:
    DeviceLink(WindowsCE &ce, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
               base::StatusLabel &status, base::Progress &progress);

    bool ConnectDevice();
    QString GetDeviceVersion();
    bool IsDeviceConnected();
    // Finds DUVIRA\serial.inf, reads the serial number and shows it.
    void ReadDeviceSerial();
    void Pause(int milliseconds);

    bool CopyFileToDevice(const QString &localSource, const QString &devicePath);
    void WriteDeviceInfoFile();

    // The course-database step of a download run: golf.db from the cleaned
    // response and golf.inf, replaced on the device as a pair. Nothing happens when
    // no device answers. Throws base::Failure when a device step fails.
    void installCourseDatabase(const QString &cleanedPath);

private:
    WindowsCE &ce_;
    base::Session &session_;
    base::Turn turn_;
    base::MessageBoxes &messages_;
    base::StatusLabel &status_;
    base::Progress &progress_;
};

} // namespace device
