#include "DeviceLink.h"

#include "base/LocalFile.h"

#include <QCryptographicHash>
#include <QFile>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr qint64 kDigestBlock = 64;
constexpr qint64 kDigestChunk = 64 * 1024;
} // namespace

QByteArray DeviceLink::MD5FileAndText(const QString &path, const QByteArray &text)
{
    return fileDigest(path, text, nullptr);
}

QByteArray DeviceLink::fileDigest(const QString &path, const QByteArray &text, ContentChecksum *checksum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw base::Failure::fromFile(file);
    QCryptographicHash digest(QCryptographicHash::Md5);
    // Read in large chunks, fed in blocks of 64 bytes with a turn before each.
    QByteArray chunk(kDigestChunk, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw base::Failure::fromFile(file);
        if (got == 0)
            break;
        qint64 fed = 0;
        for (; got - fed >= kDigestBlock; fed += kDigestBlock) {
            turn_();
            digest.addData(QByteArrayView(chunk.constData() + fed, kDigestBlock));
        }
        if (fed < got)
            digest.addData(QByteArrayView(chunk.constData() + fed, got - fed));
        if (checksum)
            checksum->add(QByteArrayView(chunk.constData(), got));
    }
    file.close();
    digest.addData(text);
    return digest.result().toHex();
}

QByteArray DeviceLink::infoVersionValue(const QDate &date)
{
    const int year = ((date.year() % 100) + 100) % 100;
    return "1."_ba + QByteArray::number(year).rightJustified(2, '0') + '.' + QByteArray::number(date.month()) + '.'
        + QByteArray::number(date.day());
}

QByteArray DeviceLink::infoFileContent(const QDate &date, const QByteArray &digest)
{
    return "version     "_ba + infoVersionValue(date) + "\r\n" + "md5sum      " + digest + "\r\n";
}

void DeviceLink::writeStagingFile(const QString &stagingPath, const QByteArray &content)
{
    QFile staging(stagingPath);
    if (staging.open(QIODevice::WriteOnly | QIODevice::Truncate) && staging.write(content) == content.size()
        && staging.flush()) {
        staging.close();
        if (staging.error() == QFileDevice::NoError)
            return;
    }
    const base::Failure failure = base::Failure::fromFile(staging);
    staging.close();
    base::LocalFile::removeQuietly(stagingPath);
    throw failure;
}

} // namespace device
