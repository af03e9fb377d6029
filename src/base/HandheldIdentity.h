#pragma once

#include <QByteArray>
#include <QString>

namespace base {

// The handheld as Connect found it: its application folder, found by
// DUVIRA\serial.inf, and its serial number. The request query, the course
// database's install and the backups take it from there.
struct HandheldIdentity {
    // The whole content of serial.inf, byte for byte (Windows-1252).
    QByteArray strSerialNumber;
    // Device paths from the root "\", ending in "\"; empty until a walk has found
    // the serial file.
    QString strDeviceAppFolder;
    QString strDeviceDbFolder;
};

} // namespace base
