/*
 * Turns text, bytes and files into MD5 digest texts. Text is first made into Windows-1252 bytes,
 * so the result depends on that encoding, while a file goes through a Digest in pieces, which
 * gives the same result as hashing it whole.
 */
#include "MD5Driver.h"

#include "base/Ansi.h"
#include "base/Failure.h"
#include "base/LocalFile.h"

#include <QFile>

namespace MD5Driver {

namespace {
constexpr qint64 kDigestBlock = 64;
constexpr qint64 kReadChunk = 64 * 1024;
} // namespace

QByteArray StringToBytes(QStringView text)
{
    return Ansi::toBytes(text);
}

QByteArray BytesToHex(QByteArrayView bytes)
{
    return bytes.toByteArray().toHex();
}

QByteArray MD5String(QStringView text)
{
    return MD5Bytes(StringToBytes(text));
}

QByteArray MD5Bytes(QByteArrayView bytes)
{
    return BytesToHex(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

QByteArray MD5FileAndText(const QString &path, QByteArrayView text, const base::Turn &turn,
                          const std::function<void(QByteArrayView)> &alsoRead)
{
    QFile file(path);
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    Digest digest;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw base::Failure::fromFile(file);
        if (got == 0)
            break;
        qint64 fed = 0;
        // A read of 150 bytes gives two blocks of 64, each after a turn; the remaining 22 are fed
        // below without one.
        for (; got - fed >= kDigestBlock; fed += kDigestBlock) {
            turn();
            digest.MD5Update(QByteArrayView(chunk.constData() + fed, kDigestBlock));
        }
        if (fed < got)
            digest.MD5Update(QByteArrayView(chunk.constData() + fed, got - fed));
        // The view points into the buffer that the next read overwrites, so alsoRead must copy
        // what it wants to keep.
        if (alsoRead)
            alsoRead(QByteArrayView(chunk.constData(), got));
    }
    file.close();
    digest.MD5Update(text);
    return digest.MD5Final();
}

} // namespace MD5Driver
