#include "InstalledPair.h"

#include "base/MD5Driver.h"
#include "device/InfoFile.h"

namespace device {

using namespace Qt::Literals::StringLiterals;

QByteArray pairDigest(const QByteArray &database, const QByteArray &serial)
{
    return MD5Driver::MD5Bytes(database + serial);
}

InstalledPair::State InstalledPair::judge(const std::optional<QByteArray> &info,
                                          const std::optional<QByteArray> &databaseDigest)
{
    if (!databaseDigest && !info)
        return State::Absent;
    if (!databaseDigest || !info)
        return State::Broken;
    const QByteArray expected = InfoFile::parse(*info).digest;
    return !expected.isEmpty() && expected == *databaseDigest ? State::Whole : State::Broken;
}

InstalledPair::State InstalledPair::state() const
{
    if (infoCut)
        return State::Broken;
    return judge(info, databaseDigest);
}

QByteArray InstalledPair::version() const
{
    return info && !infoCut ? InfoFile::parse(*info).version : QByteArray();
}

QByteArray InstalledPair::infoDigest() const
{
    return info && !infoCut ? InfoFile::parse(*info).digest : QByteArray();
}

InstalledPair readInstalledPair(DeviceFiles &files, const QString &dbFolder, const QByteArray &serial)
{
    InstalledPair pair;
    pair.info = files.readSmallFile(dbFolder + QString::fromUtf16(PairFile::kInfo), &pair.infoCut);
    pair.databaseDigest = files.fileDigest(dbFolder + QString::fromUtf16(PairFile::kDatabase), serial);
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
