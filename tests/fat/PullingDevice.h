#pragma once

#include "device/ForwardingDevice.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Forwards every remote-access operation to a device and pulls its card at a chosen
// point: before operation N (counted from startCounting), or before the write that
// would carry the bytes written past an offset. The operation at the point then
// meets the pulled card, as every later one does.
class PullingDevice : public device::ForwardingDevice {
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

private:
    device::WindowsCE *route(const device::CeCallInfo &info) override;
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
