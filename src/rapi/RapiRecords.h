#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>

// The two records of the remote-access protocol and their packed wire layout, each
// field written and read at its own offset.
namespace rapi {

constexpr qsizetype kFindRecordBytes = 560;
constexpr qsizetype kVersionRecordBytes = 276;

// An entry of a folder listing (CE_FIND_DATA). Times count 100 ns since 1601-01-01.
struct FindRecord {
    static constexpr qsizetype kNameUnits = 260;

    quint32 attributes = 0;
    quint64 creationTime = 0;
    quint64 lastAccessTime = 0;
    quint64 lastWriteTime = 0;
    quint32 sizeHigh = 0;
    quint32 sizeLow = 0;
    quint32 oid = 0;
    // UTF-16 units, NUL-terminated.
    std::array<char16_t, kNameUnits> name{};

    // The name up to its NUL.
    QString nameText() const;
    // Cut to the 259 units that fit before the NUL.
    void setName(QStringView text);
};

// The device's operating-system version (CEOSVERSIONINFO).
struct VersionRecord {
    static constexpr qsizetype kServiceUnits = 128;

    quint32 size = quint32(kVersionRecordBytes);
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;
    quint32 platform = 0;
    // The service pack text: UTF-16 units, NUL-terminated.
    std::array<char16_t, kServiceUnits> service{};
};

// The platform id of Windows CE.
constexpr quint32 kPlatformWindowsCe = 3;
// The attribute bit of a folder; the only one a reader should rely on.
constexpr quint32 kAttributeDirectory = 0x10;

QByteArray encodeFindRecord(const FindRecord &record);
// A shorter record leaves its missing tail zero; bytes past 560 are ignored.
FindRecord decodeFindRecord(QByteArrayView bytes);

QByteArray encodeVersionRecord(const VersionRecord &record);
VersionRecord decodeVersionRecord(QByteArrayView bytes);

} // namespace rapi
