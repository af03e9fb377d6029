#pragma once

#include "device/WindowsCE.h"

#include <QByteArray>
#include <QByteArrayView>

// The two records of the remote-access protocol in their packed wire layout. The
// seam's structs are not that layout (the find record's 64-bit times align to 8
// there), so each field is written and read at its own offset.
namespace device::rapi {

constexpr qsizetype kFindRecordBytes = 560;
constexpr qsizetype kVersionRecordBytes = 276;

QByteArray encodeFindRecord(const CeFindData &data);
// A shorter record leaves its missing tail zero; bytes past 560 are ignored.
CeFindData decodeFindRecord(QByteArrayView bytes);

QByteArray encodeVersionRecord(const CeOsVersionInfo &info);
CeOsVersionInfo decodeVersionRecord(QByteArrayView bytes);

} // namespace device::rapi
