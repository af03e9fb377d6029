/*
 * Converts the two fixed-size records to and from their packed bytes, field by field at explicit
 * offsets, so struct padding and host byte order never reach the wire. Encoders start from a
 * zeroed buffer of the full record size, and decoders first bring their input to that same size,
 * so neither side needs a bounds check per field. Words go through readU32 and putU32, and the
 * text arrays are carried whole, including the units after the NUL.
 */
#include "RapiRecords.h"

#include "rapi/RapiWire.h"

namespace rapi {

namespace {

// The record zero-extended to its full size, so that every field can be read.
QByteArray padded(QByteArrayView bytes, qsizetype size)
{
    // The copy is cut first, which keeps the append count from going negative: 600 bytes given for
    // a 560-byte record become 560 and gain nothing, while 40 bytes gain 520 zeros.
    QByteArray whole = bytes.first(std::min(bytes.size(), size)).toByteArray();
    whole.append(size - whole.size(), '\0');
    return whole;
}

// Low word first, matching putU64: the value 0x0000000100000002 travels as 02 00 00 00 01 00 00
// 00.
quint64 readU64(const char *bytes)
{
    return quint64(readU32(bytes)) | quint64(readU32(bytes + 4)) << 32;
}

void putU64(char *bytes, quint64 value)
{
    putU32(bytes, quint32(value & 0xFFFFFFFFu));
    putU32(bytes + 4, quint32(value >> 32));
}

template <size_t N> void putUnits(char *bytes, const std::array<char16_t, N> &units)
{
    for (size_t i = 0; i < N; ++i) {
        bytes[2 * i] = char(units[i] & 0xFF);
        bytes[2 * i + 1] = char(units[i] >> 8);
    }
}

template <size_t N> void readUnits(const char *bytes, std::array<char16_t, N> &units)
{
    // Through plain char, which may be signed, a low byte such as 0xE9 would sign-extend and
    // overwrite the high half of the unit.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < N; ++i)
        units[i] = char16_t(b[2 * i] | (b[2 * i + 1] << 8));
}

} // namespace

QString FindRecord::nameText() const
{
    // The bound matters for a record decoded from the wire, whose 260 units may hold no NUL at
    // all; the name is then all 260.
    qsizetype units = 0;
    while (units < kNameUnits && name[size_t(units)] != 0)
        ++units;
    return QString(reinterpret_cast<const QChar *>(name.data()), units);
}

void FindRecord::setName(QStringView text)
{
    // Clearing the whole array removes the rest of a longer earlier name and supplies the
    // terminator, since at most 259 units are copied over it.
    name.fill(0);
    const qsizetype units = std::min<qsizetype>(text.size(), kNameUnits - 1);
    for (qsizetype i = 0; i < units; ++i)
        name[size_t(i)] = text[i].unicode();
}

QByteArray encodeFindRecord(const FindRecord &record)
{
    QByteArray bytes(kFindRecordBytes, '\0');
    char *b = bytes.data();
    putU32(b + 0, record.attributes);
    putU64(b + 4, record.creationTime);
    putU64(b + 12, record.lastAccessTime);
    putU64(b + 20, record.lastWriteTime);
    putU32(b + 28, record.sizeHigh);
    putU32(b + 32, record.sizeLow);
    putU32(b + 36, record.oid);
    // The name fills the record exactly to its end: 40 + 260 * 2 = 560.
    putUnits(b + 40, record.name);
    return bytes;
}

FindRecord decodeFindRecord(QByteArrayView bytes)
{
    const QByteArray whole = padded(bytes, kFindRecordBytes);
    const char *b = whole.constData();
    FindRecord record;
    record.attributes = readU32(b + 0);
    record.creationTime = readU64(b + 4);
    record.lastAccessTime = readU64(b + 12);
    record.lastWriteTime = readU64(b + 20);
    record.sizeHigh = readU32(b + 28);
    record.sizeLow = readU32(b + 32);
    record.oid = readU32(b + 36);
    readUnits(b + 40, record.name);
    return record;
}

QByteArray encodeVersionRecord(const VersionRecord &record)
{
    QByteArray bytes(kVersionRecordBytes, '\0');
    char *b = bytes.data();
    putU32(b + 0, record.size);
    putU32(b + 4, record.major);
    putU32(b + 8, record.minor);
    putU32(b + 12, record.build);
    putU32(b + 16, record.platform);
    putUnits(b + 20, record.service);
    return bytes;
}

VersionRecord decodeVersionRecord(QByteArrayView bytes)
{
    const QByteArray whole = padded(bytes, kVersionRecordBytes);
    const char *b = whole.constData();
    VersionRecord record;
    // Taken as received, without comparing it to kVersionRecordBytes; input shorter than four
    // bytes still yields a value, with zeros for its missing high bytes.
    record.size = readU32(b + 0);
    record.major = readU32(b + 4);
    record.minor = readU32(b + 8);
    record.build = readU32(b + 12);
    record.platform = readU32(b + 16);
    readUnits(b + 20, record.service);
    return record;
}

} // namespace rapi
