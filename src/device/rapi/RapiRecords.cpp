/*
 * Converts the find and version records between the seam's structs and flat byte arrays, one field
 * at a time at fixed little-endian offsets. Encoding starts from a zeroed array of the full wire
 * size, and decoding first brings its input to that same size, so no field access has to check a
 * length. Each encoder and its decoder must list the same offsets, as nothing else ties the two
 * together.
 */
#include "RapiRecords.h"

#include "device/rapi/RapiWire.h"

namespace device::rapi {

namespace {

// The record zero-extended to its full size, so that every field can be read.
QByteArray padded(QByteArrayView bytes, qsizetype size)
{
    // Cutting comes before filling, so the fill count cannot go negative: 100 bytes of a 560-byte
    // record gain 460 zeros, and 600 bytes are cut to 560 and gain none.
    QByteArray whole = bytes.first(std::min(bytes.size(), size)).toByteArray();
    whole.append(size - whole.size(), '\0');
    return whole;
}

quint64 readU64(const char *bytes)
{
    // The low word comes first. The high word is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return quint64(readU32(bytes)) | quint64(readU32(bytes + 4)) << 32;
}

void putU64(char *bytes, quint64 value)
{
    putU32(bytes, quint32(value & 0xFFFFFFFFu));
    putU32(bytes + 4, quint32(value >> 32));
}

template <qsizetype N> void putUnits(char *bytes, const char16_t (&units)[N])
{
    // N comes from the struct's array and is not checked against the record: past offset 40 a find
    // record has 520 bytes, room for 260 units.
    for (qsizetype i = 0; i < N; ++i) {
        bytes[2 * i] = char(units[i] & 0xFF);
        bytes[2 * i + 1] = char(units[i] >> 8);
    }
}

template <qsizetype N> void readUnits(const char *bytes, char16_t (&units)[N])
{
    // Unsigned bytes keep a low byte of 0x80 or more from sign-extending over the high byte.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    for (qsizetype i = 0; i < N; ++i)
        units[i] = char16_t(b[2 * i] | (b[2 * i + 1] << 8));
}

} // namespace

QByteArray encodeFindRecord(const CeFindData &data)
{
    QByteArray record(kFindRecordBytes, '\0');
    char *b = record.data();
    putU32(b + 0, data.dwFileAttributes);
    putU64(b + 4, data.ftCreationTime);
    putU64(b + 12, data.ftLastAccessTime);
    putU64(b + 20, data.ftLastWriteTime);
    putU32(b + 28, data.nFileSizeHigh);
    putU32(b + 32, data.nFileSizeLow);
    putU32(b + 36, data.dwOID);
    putUnits(b + 40, data.cFileName);
    return record;
}

CeFindData decodeFindRecord(QByteArrayView bytes)
{
    const QByteArray record = padded(bytes, kFindRecordBytes);
    const char *b = record.constData();
    CeFindData data;
    data.dwFileAttributes = readU32(b + 0);
    data.ftCreationTime = readU64(b + 4);
    data.ftLastAccessTime = readU64(b + 12);
    data.ftLastWriteTime = readU64(b + 20);
    data.nFileSizeHigh = readU32(b + 28);
    data.nFileSizeLow = readU32(b + 32);
    data.dwOID = readU32(b + 36);
    readUnits(b + 40, data.cFileName);
    return data;
}

QByteArray encodeVersionRecord(const CeOsVersionInfo &info)
{
    QByteArray record(kVersionRecordBytes, '\0');
    char *b = record.data();
    putU32(b + 0, info.dwOSVersionInfoSize);
    putU32(b + 4, info.dwMajorVersion);
    putU32(b + 8, info.dwMinorVersion);
    putU32(b + 12, info.dwBuildNumber);
    putU32(b + 16, info.dwPlatformId);
    putUnits(b + 20, info.szCSDVersion);
    return record;
}

CeOsVersionInfo decodeVersionRecord(QByteArrayView bytes)
{
    const QByteArray record = padded(bytes, kVersionRecordBytes);
    const char *b = record.constData();
    CeOsVersionInfo info;
    info.dwOSVersionInfoSize = readU32(b + 0);
    info.dwMajorVersion = readU32(b + 4);
    info.dwMinorVersion = readU32(b + 8);
    info.dwBuildNumber = readU32(b + 12);
    info.dwPlatformId = readU32(b + 16);
    readUnits(b + 20, info.szCSDVersion);
    return info;
}

} // namespace device::rapi
