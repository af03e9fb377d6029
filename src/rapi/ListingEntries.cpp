/*
 * Writes and reads one entry of a folder listing, in which flag bits decide the fields that are
 * present. Writer and reader test the same bits in the same order, so a change to one has to be
 * made in the other and in the smallest size. The name is split: its length comes first, its
 * characters after all the fixed fields. An entry does not carry the flags itself, so both sides
 * must be given the same ones.
 */
#include "rapi/ListingEntries.h"

namespace rapi {

qsizetype smallestListingEntryBytes(quint32 flags)
{
    // With all eight field bits set this comes to 4 * 4 + 3 * 8 + 6 = 46. With none it is 0, which
    // a caller must not use as a bound on the count.
    qsizetype bytes = 0;
    for (const quint32 word :
         {ListingField::Attributes, ListingField::SizeHigh, ListingField::SizeLow, ListingField::Oid})
        bytes += (flags & word) ? 4 : 0;
    for (const quint32 time : {ListingField::CreationTime, ListingField::LastAccessTime, ListingField::LastWriteTime})
        bytes += (flags & time) ? 8 : 0;
    // The name's length and at least its NUL.
    bytes += (flags & ListingField::Name) ? 6 : 0;
    return bytes;
}

namespace {

void putU64(Writer &writer, quint64 value)
{
    writer.u32(quint32(value & 0xFFFFFFFFu)).u32(quint32(value >> 32));
}

quint64 takeU64(Reader &reader)
{
    // Read in a statement of its own: the operands of | have no fixed order, and the low word must
    // be taken first.
    const quint64 low = reader.u32();
    return low | quint64(reader.u32()) << 32;
}

} // namespace

void putListingEntry(Writer &writer, Dialect dialect, quint32 flags, const FindRecord &entry)
{
    const QString name = entry.nameText();
    // "abc" has 4 units with its NUL, sent as 4 in the older dialect and as 8 in the newer.
    const quint32 units = quint32(name.size() + 1);
    if (flags & ListingField::Name)
        writer.u32(dialect == Dialect::Rapi1 ? units : units * 2);
    if (flags & ListingField::Attributes)
        writer.u32(entry.attributes);
    if (flags & ListingField::CreationTime)
        putU64(writer, entry.creationTime);
    if (flags & ListingField::LastAccessTime)
        putU64(writer, entry.lastAccessTime);
    if (flags & ListingField::LastWriteTime)
        putU64(writer, entry.lastWriteTime);
    if (flags & ListingField::SizeHigh)
        writer.u32(entry.sizeHigh);
    if (flags & ListingField::SizeLow)
        writer.u32(entry.sizeLow);
    if (flags & ListingField::Oid)
        writer.u32(entry.oid);
    if (flags & ListingField::Name)
        writer.utf16z(name);
}

FindRecord takeListingEntry(Reader &reader, Dialect dialect, quint32 flags)
{
    FindRecord entry;
    quint32 nameUnits = 0;
    if (flags & ListingField::Name) {
        const quint32 length = reader.u32();
        // fail() only marks the reader and the function runs on; the name is read only if ok()
        // still holds.
        if (dialect == Dialect::Rapi2 && length % 2 != 0)
            reader.fail();
        nameUnits = dialect == Dialect::Rapi1 ? length : length / 2;
        // Zero is refused because the NUL counts, and the upper limit is the room a FindRecord
        // has, NUL included.
        if (nameUnits == 0 || nameUnits > quint32(FindRecord::kNameUnits))
            reader.fail();
    }
    if (flags & ListingField::Attributes)
        entry.attributes = reader.u32();
    if (flags & ListingField::CreationTime)
        entry.creationTime = takeU64(reader);
    if (flags & ListingField::LastAccessTime)
        entry.lastAccessTime = takeU64(reader);
    if (flags & ListingField::LastWriteTime)
        entry.lastWriteTime = takeU64(reader);
    if (flags & ListingField::SizeHigh)
        entry.sizeHigh = reader.u32();
    if (flags & ListingField::SizeLow)
        entry.sizeLow = reader.u32();
    if (flags & ListingField::Oid)
        entry.oid = reader.u32();
    if ((flags & ListingField::Name) && reader.ok()) {
        const QByteArrayView raw = reader.bytes(qsizetype(nameUnits) * 2);
        const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
        // ok() is asked before the bytes are touched, as a failed read need not have given any.
        // nameUnits is at least 1 here, so both indexes are within the view.
        if (reader.ok() && (b[raw.size() - 2] != 0 || b[raw.size() - 1] != 0))
            reader.fail();
        if (reader.ok()) {
            QString name;
            // Stops before the NUL and joins each pair low byte first: 0x41 0x00 is "A".
            for (quint32 i = 0; i + 1 < nameUnits; ++i)
                name.append(QChar(char16_t(b[2 * i] | (b[2 * i + 1] << 8))));
            entry.setName(name);
        }
    }
    return entry;
}

} // namespace rapi
