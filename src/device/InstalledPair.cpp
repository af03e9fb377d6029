#include "InstalledPair.h"

#include "base/Failure.h"
#include "device/DeviceFile.h"
#include "device/DeviceLink.h"
#include "device/InfoFile.h"
#include "i18n/DeviceTexts.h"

#include <QCryptographicHash>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint32 kReadBlock = 64 * 1024;

base::Failure deviceFailure(WindowsCE &ce, quint32 fallback)
{
    quint32 code = ce.CeGetLastError();
    if (code == CeError::Success)
        code = fallback;
    return base::Failure(int(code), i18n::deviceErrorDescription(code));
}

std::optional<QByteArray> readWholeFile(WindowsCE &ce, const QString &path, const base::Turn &turn)
{
    const CeHandle handle = ce.CeCreateFile(path, CeAccess::GenericRead, CeCreation::OpenExisting, CeAttribute::Normal);
    if (handle == kInvalidHandle) {
        const quint32 code = ce.CeGetLastError();
        if (code == CeError::FileNotFound || code == CeError::PathNotFound)
            return std::nullopt;
        throw deviceFailure(ce, CeError::GenFailure);
    }
    DeviceFile file(ce, handle);
    QByteArray content;
    QByteArray block(kReadBlock, Qt::Uninitialized);
    while (true) {
        quint32 read = 0;
        if (ce.CeReadFile(handle, block.data(), kReadBlock, read) == 0)
            throw deviceFailure(ce, CeError::ReadFault);
        if (read == 0)
            break;
        content.append(block.constData(), std::min(read, kReadBlock));
        turn();
    }
    return content;
}

} // namespace

QByteArray pairDigest(const QByteArray &database, const QByteArray &serial)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    digest.addData(database);
    digest.addData(serial);
    return digest.result().toHex();
}

InstalledPair::State InstalledPair::state(const QByteArray &serial) const
{
    if (!database && !info)
        return State::Absent;
    if (!database || !info)
        return State::Broken;
    const QByteArray expected = infoDigest();
    return !expected.isEmpty() && expected == pairDigest(*database, serial) ? State::Whole : State::Broken;
}

QByteArray InstalledPair::version() const
{
    return info ? InfoFile::parse(*info).version : QByteArray();
}

QByteArray InstalledPair::infoDigest() const
{
    return info ? InfoFile::parse(*info).digest : QByteArray();
}

InstalledPair readInstalledPair(WindowsCE &ce, const QString &dbFolder, const base::Turn &turn)
{
    InstalledPair pair;
    pair.database = readWholeFile(ce, dbFolder + QString::fromUtf16(DeviceLink::kDatabaseName), turn);
    pair.info = readWholeFile(ce, dbFolder + QString::fromUtf16(DeviceLink::kInfoName), turn);
    return pair;
}

QString stateName(InstalledPair::State state)
{
    switch (state) {
    case InstalledPair::State::Whole:
        return u"whole"_s;
    case InstalledPair::State::Broken:
        return u"broken"_s;
    case InstalledPair::State::Absent:
        return u"absent"_s;
    }
    return {};
}

} // namespace device
