#pragma once

#include "device/WindowsCE.h"

#include <QString>
#include <QStringView>

// The one place that restates every remote-access call for devices that stand in
// front of another: a discovery that picks its backend at each connection start,
// and the test devices that count calls, cut the link or lend a device out.
namespace device {

enum class CeCall {
    CeRapiInitEx,
    CeRapiUninit,
    WaitForSingleObject,
    CeGetVersionEx,
    CeFindFirstFile,
    CeFindNextFile,
    CeFindClose,
    CeCreateFile,
    CeReadFile,
    CeWriteFile,
    CeGetFileSize,
    CeFlushFileBuffers,
    CeCloseHandle,
    CeDeleteFile,
    CeMoveFile,
    CeCreateDirectory,
    CeFlushFolder,
    CeGetDiskFreeSpaceEx,
    CeGetLastError,
};

// One call as it passes: what it names, so that a decorator can log or judge it.
struct CeCallInfo {
    CeCall call;
    // The path or pattern the call names; empty for the others.
    QStringView path = {};
    // CeMoveFile: where the file goes.
    QStringView target = {};
    // CeWriteFile: the bytes it carries.
    qint64 bytes = 0;
};

// "CeCreateFile \DUVIRA\DB\\golf.db", "CeMoveFile A -> B", "CeReadFile".
QString describeCall(const CeCallInfo &info);

// Passes every call to the device that route() names for it. A call that has no
// device to go to fails as on a device that has gone away: its failure result, and
// CeError::DeviceNotConnected from CeGetLastError.
class ForwardingDevice : public WindowsCE {
public:
    qint32 CeRapiInitEx(CeRapiInitRecord &init) override;
    qint32 CeRapiUninit() override;
    quint32 WaitForSingleObject(CeHandle event, quint32 milliseconds) override;
    qint32 CeGetVersionEx(CeOsVersionInfo &info) override;
    CeHandle CeFindFirstFile(const QString &pattern, CeFindData &data) override;
    qint32 CeFindNextFile(CeHandle listing, CeFindData &data) override;
    qint32 CeFindClose(CeHandle listing) override;
    CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) override;
    qint32 CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read) override;
    qint32 CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    quint32 CeGetFileSize(CeHandle file, quint32 &sizeHigh) override;
    qint32 CeFlushFileBuffers(CeHandle file) override;
    qint32 CeCloseHandle(CeHandle handle) override;
    qint32 CeDeleteFile(const QString &path) override;
    qint32 CeMoveFile(const QString &from, const QString &to) override;
    qint32 CeCreateDirectory(const QString &path) override;
    qint32 CeFlushFolder(const QString &path) override;
    qint32 CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                quint64 &totalFree) override;
    quint32 CeGetLastError() override;

protected:
    // Asked before every call: the device it goes to, or null when it is to fail.
    virtual WindowsCE *route(const CeCallInfo &info) = 0;
};

} // namespace device
