#include "DeviceDiscovery.h"

#include "device/FolderDevice.h"

#include <QFile>

namespace device {

QStringList deviceRootsThisMachine()
{
    const QByteArray configured = qgetenv("CORVANE_DEVICE_ROOT");
    if (!configured.isEmpty())
        return {QFile::decodeName(configured)};
    QStringList roots;
    for (const QString &volume : FolderDevice::removableVolumeRoots()) {
        if (!FolderDevice::chooseDeviceRoot({volume}).isEmpty())
            roots.append(volume);
    }
    return roots;
}

} // namespace device
