#pragma once

#include <QtGlobal>

// The device's last-error codes (its GetLastError after a call) that the link itself
// gives or tells apart. They are Windows error numbers, the same on every side.
namespace rapi::LastError {

constexpr quint32 Success = 0;
constexpr quint32 FileNotFound = 2;
constexpr quint32 PathNotFound = 3;
constexpr quint32 AccessDenied = 5;
constexpr quint32 InvalidHandle = 6;
constexpr quint32 NoMoreFiles = 18;
constexpr quint32 GenFailure = 31;
constexpr quint32 NotSupported = 50;
constexpr quint32 InvalidParameter = 87;
constexpr quint32 InsufficientBuffer = 122;
constexpr quint32 AlreadyExists = 183;
constexpr quint32 DeviceNotConnected = 1167;

} // namespace rapi::LastError
