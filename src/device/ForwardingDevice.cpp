#include "ForwardingDevice.h"

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

QString nameOf(CeCall call)
{
    switch (call) {
    case CeCall::CeRapiInitEx:
        return u"CeRapiInitEx"_s;
    case CeCall::CeRapiUninit:
        return u"CeRapiUninit"_s;
    case CeCall::WaitForSingleObject:
        return u"WaitForSingleObject"_s;
    case CeCall::CeGetVersionEx:
        return u"CeGetVersionEx"_s;
    case CeCall::CeFindFirstFile:
        return u"CeFindFirstFile"_s;
    case CeCall::CeFindNextFile:
        return u"CeFindNextFile"_s;
    case CeCall::CeFindClose:
        return u"CeFindClose"_s;
    case CeCall::CeCreateFile:
        return u"CeCreateFile"_s;
    case CeCall::CeReadFile:
        return u"CeReadFile"_s;
    case CeCall::CeWriteFile:
        return u"CeWriteFile"_s;
    case CeCall::CeGetFileSize:
        return u"CeGetFileSize"_s;
    case CeCall::CeFlushFileBuffers:
        return u"CeFlushFileBuffers"_s;
    case CeCall::CeCloseHandle:
        return u"CeCloseHandle"_s;
    case CeCall::CeDeleteFile:
        return u"CeDeleteFile"_s;
    case CeCall::CeMoveFile:
        return u"CeMoveFile"_s;
    case CeCall::CeCreateDirectory:
        return u"CeCreateDirectory"_s;
    case CeCall::CeFlushFolder:
        return u"CeFlushFolder"_s;
    case CeCall::CeGetDiskFreeSpaceEx:
        return u"CeGetDiskFreeSpaceEx"_s;
    case CeCall::CeGetLastError:
        return u"CeGetLastError"_s;
    }
    return {};
}

} // namespace

QString describeCall(const CeCallInfo &info)
{
    QString text = nameOf(info.call);
    if (!info.path.isEmpty())
        text += u' ' + info.path.toString();
    if (info.call == CeCall::CeMoveFile)
        text += u" -> "_s + info.target.toString();
    return text;
}

qint32 ForwardingDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    WindowsCE *device = route({CeCall::CeRapiInitEx});
    return device ? device->CeRapiInitEx(init) : -1;
}

qint32 ForwardingDevice::CeRapiUninit()
{
    WindowsCE *device = route({CeCall::CeRapiUninit});
    return device ? device->CeRapiUninit() : 0;
}

quint32 ForwardingDevice::WaitForSingleObject(CeHandle event, quint32 milliseconds)
{
    WindowsCE *device = route({CeCall::WaitForSingleObject});
    return device ? device->WaitForSingleObject(event, milliseconds) : CeWait::Failed;
}

qint32 ForwardingDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    WindowsCE *device = route({CeCall::CeGetVersionEx});
    return device ? device->CeGetVersionEx(info) : 0;
}

CeHandle ForwardingDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    WindowsCE *device = route({CeCall::CeFindFirstFile, pattern});
    return device ? device->CeFindFirstFile(pattern, data) : kInvalidHandle;
}

qint32 ForwardingDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    WindowsCE *device = route({CeCall::CeFindNextFile});
    return device ? device->CeFindNextFile(listing, data) : 0;
}

qint32 ForwardingDevice::CeFindClose(CeHandle listing)
{
    WindowsCE *device = route({CeCall::CeFindClose});
    return device ? device->CeFindClose(listing) : 0;
}

CeHandle ForwardingDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes)
{
    WindowsCE *device = route({CeCall::CeCreateFile, path});
    return device ? device->CeCreateFile(path, access, creation, attributes) : kInvalidHandle;
}

qint32 ForwardingDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    read = 0;
    WindowsCE *device = route({CeCall::CeReadFile});
    return device ? device->CeReadFile(file, buffer, toRead, read) : 0;
}

qint32 ForwardingDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    written = 0;
    WindowsCE *device = route({CeCall::CeWriteFile, {}, {}, qint64(count)});
    return device ? device->CeWriteFile(file, bytes, count, written) : 0;
}

quint32 ForwardingDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    WindowsCE *device = route({CeCall::CeGetFileSize});
    return device ? device->CeGetFileSize(file, sizeHigh) : 0xFFFFFFFFu;
}

qint32 ForwardingDevice::CeFlushFileBuffers(CeHandle file)
{
    WindowsCE *device = route({CeCall::CeFlushFileBuffers});
    return device ? device->CeFlushFileBuffers(file) : 0;
}

qint32 ForwardingDevice::CeCloseHandle(CeHandle handle)
{
    WindowsCE *device = route({CeCall::CeCloseHandle});
    return device ? device->CeCloseHandle(handle) : 0;
}

qint32 ForwardingDevice::CeDeleteFile(const QString &path)
{
    WindowsCE *device = route({CeCall::CeDeleteFile, path});
    return device ? device->CeDeleteFile(path) : 0;
}

qint32 ForwardingDevice::CeMoveFile(const QString &from, const QString &to)
{
    WindowsCE *device = route({CeCall::CeMoveFile, from, to});
    return device ? device->CeMoveFile(from, to) : 0;
}

qint32 ForwardingDevice::CeCreateDirectory(const QString &path)
{
    WindowsCE *device = route({CeCall::CeCreateDirectory, path});
    return device ? device->CeCreateDirectory(path) : 0;
}

qint32 ForwardingDevice::CeFlushFolder(const QString &path)
{
    WindowsCE *device = route({CeCall::CeFlushFolder, path});
    return device ? device->CeFlushFolder(path) : 0;
}

qint32 ForwardingDevice::CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                              quint64 &totalFree)
{
    freeToCaller = total = totalFree = 0;
    WindowsCE *device = route({CeCall::CeGetDiskFreeSpaceEx, path});
    return device ? device->CeGetDiskFreeSpaceEx(path, freeToCaller, total, totalFree) : 0;
}

quint32 ForwardingDevice::CeGetLastError()
{
    WindowsCE *device = route({CeCall::CeGetLastError});
    return device ? device->CeGetLastError() : CeError::DeviceNotConnected;
}

} // namespace device
