/*
 * Every forwarded call first goes through step(), which counts it, records its name and runs the
 * pull callback if the armed point has come; only then does the inner device get the call, so the
 * operation at the point already meets the result of the callback. The counters are atomics and
 * the name list has its own mutex. startCounting() clears the armed points as well as the counts,
 * so a point has to be armed after it.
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
    // Operation numbers begin at 1 and byte offsets at 0, so -1 in either armed point matches
    // nothing.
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
    // The increment yields this call's own number, so the first call after startCounting() is
    // operation 1.
    const qint64 n = ++operations_;
    {
        QMutexLocker lock(&namesLock_);
        names_.append(name);
    }
    const qint64 atByte = pullAtByte_;
    const bool byOperation = pullBefore_ == n;
    // With 4 bytes written and offset 5, a write of 2 gives 4 + 2 > 5 and pulls, while a write of
    // 1 does not. Offset 0 pulls at the first write that has any bytes.
    const bool byByte = atByte >= 0 && bytesToWrite > 0 && written_ + bytesToWrite > atByte;
    // exchange() lets the callback run once per startCounting(), even if both points are met or
    // calls come from several threads.
    if ((byOperation || byByte) && !pulled_.exchange(true))
        pull_();
    written_ += bytesToWrite;
}

qint32 PullingDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    step(u"CeRapiInitEx"_s);
    return inner_.CeRapiInitEx(init);
}

qint32 PullingDevice::CeRapiUninit()
{
    step(u"CeRapiUninit"_s);
    return inner_.CeRapiUninit();
}

quint32 PullingDevice::WaitForSingleObject(CeHandle event, quint32 milliseconds)
{
    step(u"WaitForSingleObject"_s);
    return inner_.WaitForSingleObject(event, milliseconds);
}

qint32 PullingDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    step(u"CeGetVersionEx"_s);
    return inner_.CeGetVersionEx(info);
}

CeHandle PullingDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    step(u"CeFindFirstFile "_s + pattern);
    return inner_.CeFindFirstFile(pattern, data);
}

qint32 PullingDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    step(u"CeFindNextFile"_s);
    return inner_.CeFindNextFile(listing, data);
}

qint32 PullingDevice::CeFindClose(CeHandle listing)
{
    step(u"CeFindClose"_s);
    return inner_.CeFindClose(listing);
}

CeHandle PullingDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes)
{
    step(u"CeCreateFile "_s + path);
    return inner_.CeCreateFile(path, access, creation, attributes);
}

qint32 PullingDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    step(u"CeReadFile"_s);
    return inner_.CeReadFile(file, buffer, toRead, read);
}

qint32 PullingDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    // The count is the number of bytes asked for, added whatever the inner device then reports as
    // written.
    step(u"CeWriteFile"_s, count);
    return inner_.CeWriteFile(file, bytes, count, written);
}

quint32 PullingDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    step(u"CeGetFileSize"_s);
    return inner_.CeGetFileSize(file, sizeHigh);
}

qint32 PullingDevice::CeFlushFileBuffers(CeHandle file)
{
    step(u"CeFlushFileBuffers"_s);
    return inner_.CeFlushFileBuffers(file);
}

qint32 PullingDevice::CeCloseHandle(CeHandle handle)
{
    step(u"CeCloseHandle"_s);
    return inner_.CeCloseHandle(handle);
}

qint32 PullingDevice::CeDeleteFile(const QString &path)
{
    step(u"CeDeleteFile "_s + path);
    return inner_.CeDeleteFile(path);
}

qint32 PullingDevice::CeMoveFile(const QString &from, const QString &to)
{
    // Both paths go into the name, so that a test can find a certain rename in operationNames().
    step(u"CeMoveFile "_s + from + u" -> "_s + to);
    return inner_.CeMoveFile(from, to);
}

qint32 PullingDevice::CeCreateDirectory(const QString &path)
{
    step(u"CeCreateDirectory "_s + path);
    return inner_.CeCreateDirectory(path);
}

qint32 PullingDevice::CeFlushFolder(const QString &path)
{
    step(u"CeFlushFolder "_s + path);
    return inner_.CeFlushFolder(path);
}
