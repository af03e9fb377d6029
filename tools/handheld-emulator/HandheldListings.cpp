/*
 * Turns wildcard searches of the folder device into the records that go over the wire, adding to
 * each name the attributes, size, times and oid that HandheldFiles finds for it. first() opens a
 * search and keeps its folder text under the handle, because a later next() gets the handle alone
 * and needs the folder to look up the entry; close() drops that state. all() runs the same search
 * from open to close in one call and stores nothing. With dot entries on, patterns are resolved
 * before the search, and "." and ".." come ahead of the folder's own entries.
 */
#include "HandheldListings.h"

#include "rapi/LastError.h"

namespace emulator {

using namespace device;
using namespace rapi;
using namespace Qt::Literals::StringLiterals;

QString folderOfPattern(const QString &pattern)
{
    // In "\A\*.txt" the last backslash is at index 2, so the first 3 characters, "\A\", are the
    // folder. Without a backslash the index is -1 and the result is empty.
    return pattern.left(pattern.lastIndexOf(u'\\') + 1);
}

namespace {

FindRecord dotFolder(const QString &name)
{
    FindRecord record;
    record.setName(name);
    EntryFacts facts;
    facts.folder = true;
    record.attributes = facts.attributes();
    return record;
}

} // namespace

HandheldListings::HandheldListings(FolderDevice &folder, const HandheldFiles &files, bool dotEntries)
    : folder_(folder)
    , files_(files)
    , dotEntries_(dotEntries)
{
}

// "\A\.\..\B\*" lists "\B\" on a hostile handheld; the root's parent is the root.
QString HandheldListings::resolvedPattern(const QString &pattern) const
{
    if (!dotEntries_)
        return pattern;
    QStringList parts;
    // "\A\.\..\B\*" splits into A, ".", "..", B and *: A is added, "." is skipped, ".." takes A
    // off again, and the result is "\B\*".
    for (const QString &part : pattern.split(u'\\', Qt::SkipEmptyParts)) {
        if (part == u"..")
            parts.removeLast();
        else if (part != u".")
            parts.append(part);
    }
    return u'\\' + parts.join(u'\\');
}

FindRecord HandheldListings::record(const QString &folder, const CeFindData &data) const
{
    FindRecord record;
    record.setName(QString::fromUtf16(data.cFileName));
    // The listing's own folder bit is kept for an entry whose facts cannot be read, so it is still
    // listed, just without size and times from a lookup.
    EntryFacts asListed;
    asListed.folder = data.dwFileAttributes & CeAttribute::Directory;
    record.attributes = asListed.attributes();
    quint32 error = 0;
    if (const std::optional<EntryFacts> facts = files_.facts(folder + record.nameText(), error)) {
        record.attributes = facts->attributes();
        record.creationTime = facts->creationTime;
        record.lastAccessTime = facts->lastAccessTime;
        record.lastWriteTime = facts->lastWriteTime;
        // The wire carries the size as two 32-bit halves: 0x100000005 bytes become high 1, low 5.
        record.sizeHigh = quint32(facts->size >> 32);
        record.sizeLow = quint32(facts->size & 0xFFFFFFFFu);
        record.oid = facts->oid;
    }
    return record;
}

Reply HandheldListings::first(const QString &asked)
{
    const QString pattern = resolvedPattern(asked);
    CeFindData data;
    const CeHandle handle = folder_.CeFindFirstFile(pattern, data);
    Reply reply;
    if (handle == kInvalidHandle) {
        reply.result = kWireInvalidHandle;
        reply.lastError = folder_.CeGetLastError();
        return reply;
    }
    const QString folder = folderOfPattern(pattern);
    listed_[quint32(handle)] = folder;
    reply.result = quint32(handle);
    reply.findData = record(folder, data);
    if (dotEntries_) {
        // The device has already given its first match, so it is queued behind ".."; next() hands
        // out both before it asks the device again.
        ahead_[quint32(handle)] = {dotFolder(u".."_s), *reply.findData};
        reply.findData = dotFolder(u"."_s);
    }
    return reply;
}

Reply HandheldListings::next(quint32 handle)
{
    CeFindData data;
    Reply reply;
    if (std::vector<FindRecord> &ahead = ahead_[handle]; !ahead.empty()) {
        reply.result = 1;
        reply.findData = ahead.front();
        ahead.erase(ahead.begin());
        return reply;
    }
    if (!folder_.CeFindNextFile(handle, data)) {
        reply.lastError = folder_.CeGetLastError();
        return reply;
    }
    reply.result = 1;
    reply.findData = record(listed_[handle], data);
    return reply;
}

Reply HandheldListings::close(quint32 handle)
{
    listed_.erase(handle);
    ahead_.erase(handle);
    Reply reply;
    reply.result = folder_.CeFindClose(handle) ? 1 : 0;
    reply.lastError = reply.result ? LastError::Success : folder_.CeGetLastError();
    return reply;
}

// Nothing that matches is an empty listing; a folder that is not there, or a pattern
// that cannot be one, fails the call.
Reply HandheldListings::all(const QString &asked, quint32 listingFlags)
{
    const QString pattern = resolvedPattern(asked);
    Reply reply;
    reply.listingFlags = listingFlags;
    if (dotEntries_)
        reply.entries = {dotFolder(u"."_s), dotFolder(u".."_s)};
    CeFindData data;
    const CeHandle handle = folder_.CeFindFirstFile(pattern, data);
    if (handle == kInvalidHandle) {
        const quint32 error = folder_.CeGetLastError();
        const bool empty = error == LastError::FileNotFound || error == LastError::NoMoreFiles;
        reply.result = empty ? 1 : 0;
        reply.lastError = empty ? LastError::Success : error;
        return reply;
    }
    const QString folder = folderOfPattern(pattern);
    const bool foldersOnly = listingFlags & ListingField::FoldersOnly;
    do {
        const FindRecord entry = record(folder, data);
        // Tests the finished record, so the attributes found by the facts lookup decide.
        if (!foldersOnly || (entry.attributes & kAttributeDirectory))
            reply.entries.append(entry);
    } while (folder_.CeFindNextFile(handle, data));
    folder_.CeFindClose(handle);
    reply.result = 1;
    return reply;
}

} // namespace emulator
