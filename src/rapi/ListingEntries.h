#pragma once

#include "rapi/RapiRecords.h"
#include "rapi/RapiWire.h"
#include "rapi/SessionSource.h"

#include <QtGlobal>

// The entries of a whole folder's listing (FindAllFiles): each carries the fields its
// request asked for, in a fixed order. The name's length counts characters in the
// older dialect and bytes in the newer one; either way with its NUL, which travels
// after it.
namespace rapi {

// The fields a whole folder's listing carries of each entry (FindAllFiles), in the
// order they travel; and the one flag that asks for folders only.
namespace ListingField {
constexpr quint32 Attributes = 0x01;
constexpr quint32 CreationTime = 0x02;
constexpr quint32 LastAccessTime = 0x04;
constexpr quint32 LastWriteTime = 0x08;
constexpr quint32 SizeHigh = 0x10;
constexpr quint32 SizeLow = 0x20;
constexpr quint32 Oid = 0x40;
constexpr quint32 Name = 0x80;
constexpr quint32 FoldersOnly = 0x4000;
} // namespace ListingField

// An entry is at least this long: a listing that claims more entries than its bytes
// can hold is not read (nor room made for them).
qsizetype smallestListingEntryBytes(quint32 flags);

void putListingEntry(Writer &writer, Dialect dialect, quint32 flags, const FindRecord &entry);
// A failed read leaves the reader failed.
FindRecord takeListingEntry(Reader &reader, Dialect dialect, quint32 flags);

} // namespace rapi
