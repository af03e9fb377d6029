#include "DeviceDiscovery.h"

#include "device/rapi/LinkdCables.h"

#include <QFile>

namespace device {

namespace {

QString firstFolder(const QStringList &names)
{
    for (const QString &name : names) {
        if (!isLinkName(name))
            return name;
    }
    return {};
}

} // namespace

bool isLinkName(const QString &name)
{
    return name.startsWith(QLatin1StringView(rapi::linkproto::kStableNamePrefix));
}

QStringList discoverHandhelds(const DiscoverySources &sources)
{
    const QByteArray configured = sources.configuredRoot ? sources.configuredRoot() : QByteArray();
    if (!configured.isEmpty())
        return {QFile::decodeName(configured)};
    QStringList names = sources.linkedHandhelds ? sources.linkedHandhelds() : QStringList();
    for (const QString &volume : sources.volumeRoots ? sources.volumeRoots() : QStringList()) {
        if (!FolderDevice::chooseDeviceRoot({volume}).isEmpty())
            names.append(volume);
    }
    return names;
}

QStringList linkedHandheldsThisMachine()
{
    QStringList names;
    for (const rapi::CableHandheld &handheld : rapi::handheldsOnCables(rapi::cableSocketsThisMachine(), {}))
        names.append(handheld.name);
    return names;
}

QStringList handheldsThisMachine()
{
    DiscoverySources sources;
    sources.linkedHandhelds = &linkedHandheldsThisMachine;
    return discoverHandhelds(sources);
}

DiscoveredDevice::DiscoveredDevice(std::function<QStringList()> discover, OpenLink openLink, FolderDevice::Sleep sleep,
                                   RefusedByLink refusedByLink)
    : discover_(std::move(discover))
    , openLink_(std::move(openLink))
    , sleep_(std::move(sleep))
    , refusedByLink_(std::move(refusedByLink))
{
}

qint32 DiscoveredDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    const QStringList names = discover_();
    backend_.reset();
    chosen_ = names.value(0);
    if (!chosen_.isEmpty() && isLinkName(chosen_)) {
        // A handheld on the cable that cannot be opened (locked and the password
        // declined or wrong, or the link service gone): this start fails at once;
        // the owner has been told why.
        backend_ = openLink_ ? openLink_(chosen_) : nullptr;
        return backend_ ? backend_->CeRapiInitEx(init) : -1;
    }
    if (chosen_.isEmpty() && refusedByLink_ && refusedByLink_())
        return -1;
    auto discover = discover_;
    backend_
        = std::make_unique<FolderDevice>(FolderDevice::Locate([discover] { return firstFolder(discover()); }), sleep_);
    return backend_->CeRapiInitEx(init);
}

qint32 DiscoveredDevice::CeRapiUninit()
{
    return backend_ ? backend_->CeRapiUninit() : 0;
}

quint32 DiscoveredDevice::WaitForSingleObject(CeHandle event, quint32 milliseconds)
{
    return backend_ ? backend_->WaitForSingleObject(event, milliseconds) : CeWait::Failed;
}

qint32 DiscoveredDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    return backend_ ? backend_->CeGetVersionEx(info) : 0;
}

CeHandle DiscoveredDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    return backend_ ? backend_->CeFindFirstFile(pattern, data) : kInvalidHandle;
}

qint32 DiscoveredDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    return backend_ ? backend_->CeFindNextFile(listing, data) : 0;
}

qint32 DiscoveredDevice::CeFindClose(CeHandle listing)
{
    return backend_ ? backend_->CeFindClose(listing) : 0;
}

CeHandle DiscoveredDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes)
{
    return backend_ ? backend_->CeCreateFile(path, access, creation, attributes) : kInvalidHandle;
}

qint32 DiscoveredDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    return backend_ ? backend_->CeReadFile(file, buffer, toRead, read) : 0;
}

qint32 DiscoveredDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    return backend_ ? backend_->CeWriteFile(file, bytes, count, written) : 0;
}

quint32 DiscoveredDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    return backend_ ? backend_->CeGetFileSize(file, sizeHigh) : 0xFFFFFFFFu;
}

qint32 DiscoveredDevice::CeFlushFileBuffers(CeHandle file)
{
    return backend_ ? backend_->CeFlushFileBuffers(file) : 0;
}

qint32 DiscoveredDevice::CeCloseHandle(CeHandle handle)
{
    return backend_ ? backend_->CeCloseHandle(handle) : 0;
}

qint32 DiscoveredDevice::CeDeleteFile(const QString &path)
{
    return backend_ ? backend_->CeDeleteFile(path) : 0;
}

qint32 DiscoveredDevice::CeMoveFile(const QString &from, const QString &to)
{
    return backend_ ? backend_->CeMoveFile(from, to) : 0;
}

qint32 DiscoveredDevice::CeCreateDirectory(const QString &path)
{
    return backend_ ? backend_->CeCreateDirectory(path) : 0;
}

qint32 DiscoveredDevice::CeFlushFolder(const QString &path)
{
    return backend_ ? backend_->CeFlushFolder(path) : 0;
}

quint32 DiscoveredDevice::CeGetLastError()
{
    return backend_ ? backend_->CeGetLastError() : CeError::DeviceNotConnected;
}

std::unique_ptr<WindowsCE> createPlatformDevice(const rapi::LinkSeams &seams)
{
    return std::make_unique<DiscoveredDevice>(
        &handheldsThisMachine, [seams](const QString &stableName) { return rapi::openLinkDevice(stableName, seams); },
        FolderDevice::Sleep{},
        [seams] {
            const QString refused = rapi::refusedSocketsAdvice(rapi::refusedSockets(rapi::cableSocketsThisMachine()));
            if (!refused.isEmpty() && seams.tell)
                seams.tell(refused);
            return !refused.isEmpty();
        });
}

std::unique_ptr<WindowsCE> createPlatformDevice()
{
    return createPlatformDevice(rapi::LinkSeams{});
}

} // namespace device
