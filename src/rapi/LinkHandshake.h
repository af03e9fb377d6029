#pragma once

#include "rapi/SessionSource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The words and records a handheld and the desktop exchange to set up the USB link,
// before any remote-access session: the newer devices' control connection (the
// handheld connects to the desktop's control port), the older devices' legacy
// connection, and the device password. Pure functions: the daemon decodes what a
// device sends, the emulator encodes it. Every length read from the wire is checked
// against the bytes at hand and against a fixed limit before it is used.
namespace rapi::link {

constexpr quint16 kDefaultControlPort = 990;
constexpr quint16 kDefaultLegacyPort = 5679;
constexpr quint16 kDefaultPromptPort = 5679;
constexpr quint16 kDefaultDeviceRapiPort = 990;
constexpr char kPromptByte = '\x7F';

// Control words of the newer handshake, as they travel (u32 each).
namespace ControlWord {
constexpr quint32 Hello = 0; // device: the initial message
constexpr quint32 HelloReply = 3; // desktop's answer to Hello
constexpr quint32 Query = 6; // device: asks for the desktop's words
constexpr quint32 InfoFollows = 4; // device: a length and the info record follow
constexpr quint32 SessionRequest = 5; // desktop: {5, 4, id} asks for a session
constexpr quint32 ShowUnlockScreen = 8;
constexpr quint32 UnlockConfirm = 0x0C;
} // namespace ControlWord

// The password key of the info record: 0 no password, all bits set the owner
// unlocks on the handheld itself, anything else a key whose low byte masks the answer.
constexpr quint32 kNoPassword = 0;
constexpr quint32 kUnlockOnDevice = 0xFFFFFFFFu;

// Limits of the newer info record's variable parts.
constexpr quint32 kMaxNameUnits = 31;
constexpr quint32 kMaxPlatformBytes = 255;
constexpr quint32 kMaxModelBytes = 255;
constexpr quint32 kMaxComponents = 6;
// The largest info record the desktop reads: every part at its limit plus room for
// the extra data a device may append after the key.
constexpr quint32 kMaxInfoRecordBytes = 4096;

// Headers of the legacy connection.
constexpr quint32 kLegacyPing = 0x12345678u;
constexpr quint32 kLegacyMinInfoBytes = 0x24;
constexpr quint32 kLegacyMaxInfoBytes = 0x1FF;
constexpr quint32 kLegacyChallengeBase = 0x200;

// The longest password the desktop passes on (UTF-16 units without the NUL), well
// inside the u16 byte count of the answer.
constexpr qsizetype kMaxPasswordUnits = 255;

QByteArray u32Bytes(quint32 value);
QByteArray u16Bytes(quint16 value);
quint32 readU32(QByteArrayView bytes, qsizetype offset);
quint16 readU16(QByteArrayView bytes, qsizetype offset);

// Desktop's answers during the newer handshake.
QByteArray helloReply();
QByteArray queryReply();
QByteArray sessionRequest(quint32 id);
// The two words (0, 0x0C) that finish an unlock typed on the handheld itself.
QByteArray unlockOnDeviceConfirmation();

struct DeviceInfo {
    QByteArray guid = QByteArray(16, '\0');
    quint32 osMajor = 0;
    quint32 osMinor = 0;
    QString name;
    quint32 version = 0;
    quint32 cpuType = 0;
    quint32 unknown = 0;
    quint32 partnerId = 0;
    quint32 deviceId = 0;
    QByteArray platform; // ASCII NUL-terminated strings ended by an extra NUL
    QByteArray model; // ASCII without its NUL
    QList<QByteArray> components; // 8 bytes each
    quint32 passwordKey = kNoPassword;
};

// The info record without its length word.
QByteArray encodeInfoRecord(const DeviceInfo &info);
std::optional<DeviceInfo> decodeInfoRecord(QByteArrayView record);

struct LegacyInfo {
    quint8 osMajor = 0;
    quint8 osMinor = 0;
    quint16 build = 0;
    quint16 cpuType = 0;
    quint32 partnerId1 = 0;
    quint32 partnerId2 = 0;
    QString name;
    QString platform;
    QString model;
};

// The legacy info record without its header (whose value is the record's size).
QByteArray encodeLegacyInfoRecord(const LegacyInfo &info);
std::optional<LegacyInfo> decodeLegacyInfoRecord(QByteArrayView record);

enum class LegacyHeader { Empty, InfoRecord, Challenge, PingReply, Unknown };
LegacyHeader classifyLegacyHeader(quint32 header);
quint32 legacyChallengeHeader(quint8 key);

// A password answer: u16 byte count, then the password as UTF-16LE with its NUL,
// every byte masked with the key's low byte. The password is at most
// kMaxPasswordUnits long.
QByteArray encodePassword(QStringView password, quint32 key);
// The device's reading of the masked bytes (without the count): the NUL may be
// there or not; nothing when the bytes cannot be a UTF-16 text.
std::optional<QString> decodePassword(QByteArrayView masked, quint32 key);

// Which remote-access form a newer device speaks, from its info record's OS version.
// Legacy devices always speak the older one.
Dialect dialectForNewerDevice(quint32 osMajor, quint32 osMinor);

} // namespace rapi::link
