#pragma once

#include "base/Turn.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <QStringView>

#include <functional>

// MD5 (RFC 1321) and its digest texts: 32 lowercase hexadecimal digits, two per
// byte of the digest, in byte order. Every digest of the program is made here: the
// request digest, the digest in golf.inf and the checks of what reached a device.
namespace MD5Driver {

// One Windows-1252 byte per character of the text, in order.
QByteArray StringToBytes(QStringView text);
// Two lowercase hexadecimal digits per byte, in order.
QByteArray BytesToHex(QByteArrayView bytes);
// The digest text of the text's bytes.
QByteArray MD5String(QStringView text);
// The digest text of bytes that are already Windows-1252.
QByteArray MD5Bytes(QByteArrayView bytes);

// A digest fed piece by piece (MD5Init, MD5Update, MD5Final).
class Digest {
public:
    void MD5Update(QByteArrayView bytes) { hash_.addData(bytes); }
    // The digest text of every byte fed so far.
    QByteArray MD5Final() const { return BytesToHex(hash_.result()); }

private:
    QCryptographicHash hash_{QCryptographicHash::Md5};
};

// The digest text of the file's bytes followed by the text's bytes. The file is
// read in large chunks and fed in blocks of 64 bytes with a turn before each;
// alsoRead, when given, sees every chunk as it is read. Throws base::Failure when
// the file cannot be read.
QByteArray MD5FileAndText(const QString &path, QByteArrayView text, const base::Turn &turn = {},
                          const std::function<void(QByteArrayView)> &alsoRead = {});

} // namespace MD5Driver
