#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Windows-1252, the ANSI code page of every language of the program. Every text
// that crosses a file, the store, the device, the network or a digest is a byte
// string in it. All 256 byte values round-trip: the five bytes that Windows-1252
// leaves undefined map to the C1 controls of the same value. A character that
// Windows-1252 cannot hold becomes "?" on the way to bytes.
namespace Ansi {

QString toText(QByteArrayView bytes);
QByteArray toBytes(QStringView text);
char16_t toChar(unsigned char byte);

} // namespace Ansi
