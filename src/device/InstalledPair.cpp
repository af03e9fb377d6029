#include "InstalledPair.h"

#include "base/Failure.h"
#include "device/DeviceFile.h"
#include "device/DeviceLink.h"
#include "i18n/DeviceTexts.h"

#include <QCryptographicHash>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint32 kReadBlock = 64 * 1024;
const QByteArray kVersionKey = "version     "_ba;
const QByteArray kDigestKey = "md5sum      "_ba;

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

// The value after key on a line of its own that ends in CR LF.
QByteArray lineValue(const QByteArray &info, const QByteArray &key)
{
    qsizetype at = info.startsWith(key) ? 0 : info.indexOf("\r\n"_ba + key);
    if (at < 0)
        return {};
    if (at > 0)
        at += 2;
    const qsizetype start = at + key.size();
    const qsizetype end = info.indexOf("\r\n", start);
    if (end < 0)
        return {};
    return info.mid(start, end - start);
}

bool isDigestText(const QByteArray &text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QByteArray infoVersionOf(const QByteArray &info)
{
    return lineValue(info, kVersionKey);
}

QByteArray infoDigestOf(const QByteArray &info)
{
    const QByteArray digest = lineValue(info, kDigestKey);
    return isDigestText(digest) ? digest : QByteArray();
}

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
    return info ? infoVersionOf(*info) : QByteArray();
}

QByteArray InstalledPair::infoDigest() const
{
    return info ? infoDigestOf(*info) : QByteArray();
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
