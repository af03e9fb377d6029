#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

// MD5 digests as digest texts: 32 lowercase hexadecimal digits, two per byte of
// the digest, in byte order.
namespace MD5Driver {

// One Windows-1252 byte per character of the text, in order.
QByteArray StringToBytes(QStringView text);
// Two lowercase hexadecimal digits per byte, in order.
QByteArray BytesToHex(QByteArrayView bytes);
// The digest text of the text's bytes.
QByteArray MD5String(QStringView text);
// The digest text of bytes that are already Windows-1252.
QByteArray MD5Bytes(QByteArrayView bytes);

} // namespace MD5Driver
