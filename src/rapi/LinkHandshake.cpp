#include "rapi/LinkHandshake.h"

namespace rapi::link {

namespace {

// Reads the record front to back; any read past its end marks the whole reading bad,
// so a decoder checks once at the end instead of before every field.
class RecordReader {
public:
    explicit RecordReader(QByteArrayView bytes)
        : bytes_(bytes)
    {
    }

    quint32 u32()
    {
        if (!has(4))
            return 0;
        const quint32 value = readU32(bytes_, pos_);
        pos_ += 4;
        return value;
    }

    QByteArrayView take(qsizetype count)
    {
        if (count < 0 || !has(count))
            return {};
        const QByteArrayView part = bytes_.sliced(pos_, count);
        pos_ += count;
        return part;
    }

    bool ok() const { return ok_; }

private:
    bool has(qsizetype count)
    {
        if (ok_ && count <= bytes_.size() - pos_)
            return true;
        ok_ = false;
        return false;
    }

    QByteArrayView bytes_;
    qsizetype pos_ = 0;
    bool ok_ = true;
};

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar unit : text) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    return bytes;
}

QString fromUtf16le(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(readU16(bytes, i)));
    return text;
}

// A NUL-terminated UTF-16LE text at an offset of a record; nothing when the offset
// lies outside the record or no NUL ends the text inside it.
std::optional<QString> textAtOffset(QByteArrayView record, quint32 offset)
{
    if (offset < kLegacyMinInfoBytes || offset >= quint32(record.size()))
        return std::nullopt;
    for (qsizetype i = offset; i + 1 < record.size(); i += 2) {
        if (readU16(record, i) == 0)
            return fromUtf16le(record.sliced(offset, i - offset));
    }
    return std::nullopt;
}

} // namespace

QByteArray u32Bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray u16Bytes(quint16 value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char(value >> 8);
    return bytes;
}

quint32 readU32(QByteArrayView bytes, qsizetype offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes[offset + i]);
    return value;
}

quint16 readU16(QByteArrayView bytes, qsizetype offset)
{
    return quint16(quint8(bytes[offset]) | (quint16(quint8(bytes[offset + 1])) << 8));
}

QByteArray helloReply()
{
    return u32Bytes(ControlWord::HelloReply);
}

QByteArray queryReply()
{
    return u32Bytes(7) + u32Bytes(8) + u32Bytes(4) + u32Bytes(5);
}

QByteArray sessionRequest(quint32 id)
{
    return u32Bytes(ControlWord::SessionRequest) + u32Bytes(4) + u32Bytes(id);
}

QByteArray unlockOnDeviceConfirmation()
{
    return u32Bytes(0) + u32Bytes(ControlWord::UnlockConfirm);
}

QByteArray encodeInfoRecord(const DeviceInfo &info)
{
    QByteArray record = info.guid.leftJustified(16, '\0', true);
    record += u32Bytes(info.osMajor) + u32Bytes(info.osMinor);
    record += u32Bytes(quint32(info.name.size())) + utf16le(info.name) + u16Bytes(0);
    record += u32Bytes(info.version) + u32Bytes(info.cpuType) + u32Bytes(info.unknown);
    record += u32Bytes(info.partnerId) + u32Bytes(info.deviceId);
    record += u32Bytes(quint32(info.platform.size())) + info.platform;
    record += u32Bytes(quint32(info.model.size())) + info.model + '\0';
    record += u32Bytes(quint32(info.components.size()));
    for (const QByteArray &component : info.components)
        record += component.leftJustified(8, '\0', true);
    record += u32Bytes(info.passwordKey);
    return record;
}

std::optional<DeviceInfo> decodeInfoRecord(QByteArrayView record)
{
    if (record.size() > qsizetype(kMaxInfoRecordBytes))
        return std::nullopt;
    RecordReader in(record);
    DeviceInfo info;
    info.guid = in.take(16).toByteArray();
    info.osMajor = in.u32();
    info.osMinor = in.u32();
    const quint32 nameUnits = in.u32();
    if (nameUnits > kMaxNameUnits)
        return std::nullopt;
    info.name = fromUtf16le(in.take(qsizetype(nameUnits) * 2));
    in.take(2);
    info.version = in.u32();
    info.cpuType = in.u32();
    info.unknown = in.u32();
    info.partnerId = in.u32();
    info.deviceId = in.u32();
    const quint32 platformBytes = in.u32();
    if (platformBytes > kMaxPlatformBytes)
        return std::nullopt;
    info.platform = in.take(platformBytes).toByteArray();
    const quint32 modelBytes = in.u32();
    if (modelBytes > kMaxModelBytes)
        return std::nullopt;
    info.model = in.take(modelBytes).toByteArray();
    in.take(1);
    const quint32 components = in.u32();
    if (components > kMaxComponents)
        return std::nullopt;
    for (quint32 i = 0; i < components; ++i)
        info.components.append(in.take(8).toByteArray());
    info.passwordKey = in.u32();
    // Whatever follows the key is extra data of unknown form: ignored.
    if (!in.ok())
        return std::nullopt;
    return info;
}

QByteArray encodeLegacyInfoRecord(const LegacyInfo &info)
{
    QByteArray strings;
    const quint32 nameOffset = kLegacyMinInfoBytes;
    strings += utf16le(info.name) + u16Bytes(0);
    const quint32 platformOffset = nameOffset + quint32(strings.size());
    strings += utf16le(info.platform) + u16Bytes(0);
    const quint32 modelOffset = nameOffset + quint32(strings.size());
    strings += utf16le(info.model) + u16Bytes(0);

    QByteArray record = u32Bytes(0);
    record += char(info.osMajor);
    record += char(info.osMinor);
    record += u16Bytes(info.build) + u16Bytes(info.cpuType) + u16Bytes(0) + u32Bytes(0);
    record += u32Bytes(info.partnerId1) + u32Bytes(info.partnerId2);
    record += u32Bytes(nameOffset) + u32Bytes(platformOffset) + u32Bytes(modelOffset);
    return record + strings;
}

std::optional<LegacyInfo> decodeLegacyInfoRecord(QByteArrayView record)
{
    if (record.size() < qsizetype(kLegacyMinInfoBytes) || record.size() > qsizetype(kLegacyMaxInfoBytes))
        return std::nullopt;
    LegacyInfo info;
    info.osMajor = quint8(record[4]);
    info.osMinor = quint8(record[5]);
    info.build = readU16(record, 6);
    info.cpuType = readU16(record, 8);
    info.partnerId1 = readU32(record, 16);
    info.partnerId2 = readU32(record, 20);
    const auto name = textAtOffset(record, readU32(record, 24));
    const auto platform = textAtOffset(record, readU32(record, 28));
    const auto model = textAtOffset(record, readU32(record, 32));
    if (!name || !platform || !model || name->size() > qsizetype(kMaxNameUnits))
        return std::nullopt;
    info.name = *name;
    info.platform = *platform;
    info.model = *model;
    return info;
}

LegacyHeader classifyLegacyHeader(quint32 header)
{
    if (header == 0)
        return LegacyHeader::Empty;
    if (header == kLegacyPing)
        return LegacyHeader::PingReply;
    if (header >= kLegacyMinInfoBytes && header <= kLegacyMaxInfoBytes)
        return LegacyHeader::InfoRecord;
    if (header >= kLegacyChallengeBase)
        return LegacyHeader::Challenge;
    return LegacyHeader::Unknown;
}

quint32 legacyChallengeHeader(quint8 key)
{
    return kLegacyChallengeBase | key;
}

QByteArray encodePassword(QStringView password, quint32 key)
{
    // Built in the one buffer it is returned in: no other copy of the password is
    // left behind for the caller to wipe.
    const char mask = char(key & 0xFF);
    const qsizetype textBytes = (password.size() + 1) * 2;
    QByteArray answer(2 + textBytes, Qt::Uninitialized);
    answer[0] = char(textBytes & 0xFF);
    answer[1] = char((textBytes >> 8) & 0xFF);
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t unit = password[i].unicode();
        answer[2 + 2 * i] = char((unit & 0xFF) ^ quint8(mask));
        answer[3 + 2 * i] = char((unit >> 8) ^ quint8(mask));
    }
    answer[answer.size() - 2] = mask;
    answer[answer.size() - 1] = mask;
    return answer;
}

std::optional<QString> decodePassword(QByteArrayView masked, quint32 key)
{
    if (masked.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes = masked.toByteArray();
    const char mask = char(key & 0xFF);
    for (char &byte : bytes)
        byte = char(byte ^ mask);
    QString text = fromUtf16le(bytes);
    if (text.endsWith(QChar(u'\0')))
        text.chop(1);
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    return text;
}

Dialect dialectForNewerDevice(quint32 osMajor, quint32 osMinor)
{
    return osMajor > 4 && osMinor > 0 ? Dialect::Rapi2 : Dialect::Rapi1;
}

} // namespace rapi::link
