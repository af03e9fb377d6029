/*
 * Turns text or bytes into MD5 hexadecimal text: MD5String converts its text through Ansi, then
 * relies on MD5Bytes, which hashes and formats through BytesToHex.
 */
#include "MD5Driver.h"

#include "base/Ansi.h"

#include <QCryptographicHash>

namespace MD5Driver {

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

} // namespace MD5Driver
