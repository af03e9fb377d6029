#pragma once

#include "device/WindowsCE.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Forwards every remote-access operation to a device and pulls its card at a chosen
// point: before operation N (counted from startCounting), or before the write that
// would carry the bytes written past an offset. The operation at the point then
// meets the pulled card, as every later one does.
class PullingDevice : public device::WindowsCE {
public:
    PullingDevice(device::WindowsCE &inner, std::function<void()> pull);

    // Counting starts again from 0; no pull is armed.
    void startCounting();
    // Pulls before operation n (1 is the first after startCounting).
    void pullBeforeOperation(qint64 n);
    // Pulls before the write that would take the bytes written (in all files, since
    // startCounting) past offset.
    void pullAtWrittenByte(qint64 offset);

    qint64 operations() const { return operations_; }
    bool pulled() const { return pulled_; }
    // "CeMoveFile \DUVIRA\DB\\golf.db.new" and so on, one per counted operation.
    QStringList operationNames() const;

    qint32 CeRapiInitEx(device::CeRapiInitRecord &init) override;
    qint32 CeRapiUninit() override;
    quint32 WaitForSingleObject(device::CeHandle event, quint32 milliseconds) override;
    qint32 CeGetVersionEx(device::CeOsVersionInfo &info) override;
    device::CeHandle CeFindFirstFile(const QString &pattern, device::CeFindData &data) override;
    qint32 CeFindNextFile(device::CeHandle listing, device::CeFindData &data) override;
    qint32 CeFindClose(device::CeHandle listing) override;
    device::CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) override;
    qint32 CeReadFile(device::CeHandle file, char *buffer, quint32 toRead, quint32 &read) override;
    qint32 CeWriteFile(device::CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    quint32 CeGetFileSize(device::CeHandle file, quint32 &sizeHigh) override;
    qint32 CeFlushFileBuffers(device::CeHandle file) override;
    qint32 CeCloseHandle(device::CeHandle handle) override;
    qint32 CeDeleteFile(const QString &path) override;
    qint32 CeMoveFile(const QString &from, const QString &to) override;
    qint32 CeCreateDirectory(const QString &path) override;
    qint32 CeFlushFolder(const QString &path) override;
    quint32 CeGetLastError() override { return inner_.CeGetLastError(); }

private:
    // Counts one operation and pulls the card when its point has come.
    void step(const QString &name, qint64 bytesToWrite = 0);

    device::WindowsCE &inner_;
    std::function<void()> pull_;
    std::atomic<qint64> operations_ = 0;
    std::atomic<qint64> written_ = 0;
    std::atomic<qint64> pullBefore_ = -1;
    std::atomic<qint64> pullAtByte_ = -1;
    std::atomic<bool> pulled_ = false;
    mutable QMutex namesLock_;
    QStringList names_;
};
