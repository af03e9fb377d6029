/*
 * Computes the MD5 over a local file and a text, and writes local staging files. Both read or
 * write through a QFile opened by openRegular and report trouble as base::Failure; a staging file
 * that could not be written completely is removed before the failure is thrown.
 */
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
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    QCryptographicHash digest(QCryptographicHash::Md5);
    // Read in large chunks, fed in blocks of 64 bytes with a turn before each.
    QByteArray chunk(kDigestChunk, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw base::Failure::fromFile(file);
        if (got == 0)
            break;
        // A read of 150 bytes is fed as 64, 64 and 22, with two turns. The split does not change
        // the digest.
        qint64 fed = 0;
        for (; got - fed >= kDigestBlock; fed += kDigestBlock) {
            turn_();
            digest.addData(QByteArrayView(chunk.constData() + fed, kDigestBlock));
        }
        if (fed < got)
            digest.addData(QByteArrayView(chunk.constData() + fed, got - fed));
        // The checksum covers the file's bytes only, never the text added to the digest at the
        // end.
        if (checksum)
            checksum->add(QByteArrayView(chunk.constData(), got));
    }
    file.close();
    digest.addData(text);
    return digest.result().toHex();
}

void DeviceLink::writeStagingFile(const QString &stagingPath, const QByteArray &content)
{
    QFile staging(stagingPath);
    try {
        // A FIFO left at this name would hold a plain write-only open for ever.
        base::LocalFile::openRegular(staging, QIODevice::WriteOnly | QIODevice::Truncate);
    } catch (const base::Failure &) {
        base::LocalFile::removeQuietly(stagingPath);
        throw;
    }
    // A full write may still sit in the buffer, so success also needs the flush and an error-free
    // close.
    if (staging.write(content) == content.size() && staging.flush()) {
        staging.close();
        if (staging.error() == QFileDevice::NoError)
            return;
    }
    // Taken before the close and the removal, since a successful close can reset the file's error.
    const base::Failure failure = base::Failure::fromFile(staging);
    staging.close();
    base::LocalFile::removeQuietly(stagingPath);
    throw failure;
}

} // namespace device
