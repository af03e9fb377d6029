/*
 * Counts and names the device calls that come through route(), and runs the pull callback at most
 * once per startCounting(), when an armed point is reached. Arm after startCounting(), which
 * clears both points.
 */
#include "PullingDevice.h"

#include <QMutexLocker>

using namespace Qt::Literals::StringLiterals;
using namespace device;

PullingDevice::PullingDevice(WindowsCE &inner, std::function<void()> pull)
    : inner_(inner)
    , pull_(std::move(pull))
{
}

void PullingDevice::startCounting()
{
    operations_ = 0;
    written_ = 0;
    pullBefore_ = -1;
    pullAtByte_ = -1;
    pulled_ = false;
    QMutexLocker lock(&namesLock_);
    names_.clear();
}

void PullingDevice::pullBeforeOperation(qint64 n)
{
    pullBefore_ = n;
}

void PullingDevice::pullAtWrittenByte(qint64 offset)
{
    pullAtByte_ = offset;
}

QStringList PullingDevice::operationNames() const
{
    QMutexLocker lock(&namesLock_);
    return names_;
}

void PullingDevice::step(const QString &name, qint64 bytesToWrite)
{
    const qint64 n = ++operations_;
    {
        QMutexLocker lock(&namesLock_);
        names_.append(name);
    }
    const qint64 atByte = pullAtByte_;
    const bool byOperation = pullBefore_ == n;
    // With 4096 bytes written and offset 5000, a 2048-byte write pulls (6144 > 5000); with offset
    // 6144 it passes, as it ends exactly there.
    const bool byByte = atByte >= 0 && bytesToWrite > 0 && written_ + bytesToWrite > atByte;
    if ((byOperation || byByte) && !pulled_.exchange(true))
        pull_();
    // These are the bytes asked for, counted before the inner device runs the call, so a write
    // that fails counts too.
    written_ += bytesToWrite;
}

WindowsCE *PullingDevice::route(const CeCallInfo &info)
{
    // Asking for the last error is no operation of the device's.
    if (info.call != CeCall::CeGetLastError)
        step(describeCall(info), info.bytes);
    return &inner_;
}
