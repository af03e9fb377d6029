/*
 * Converts text to and from single-byte strings through one 32-entry table for 0x80 to 0x9F; the
 * other byte values equal their UTF-16 units. Decoding indexes the table and encoding searches it,
 * so a round trip depends on its entries staying distinct and in byte order.
 */
#include "Ansi.h"

#include <array>

namespace {

// Bytes 0x80 to 0x9F; the five bytes that the code page leaves undefined keep the
// C1 control of the same value so that every byte round-trips.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char toByte(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return char(unit);
    // The position found is the offset from 0x80: 0x20AC is at 0 and gives 0x80, 0x0178 is at 31
    // and gives 0x9F.
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit)
            return char(0x80 + i);
    }
    return '?';
}

} // namespace

namespace Ansi {

char16_t toChar(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return char16_t(byte);
}

QString toText(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(toChar(static_cast<unsigned char>(bytes[i])));
    return text;
}

QByteArray toBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A surrogate pair is one character, so it gives a single "?" and its second half is
        // skipped. A lone surrogate reaches toByte, which also gives "?".
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes.append('?');
            ++i;
            continue;
        }
        bytes.append(toByte(unit));
    }
    return bytes;
}

} // namespace Ansi
