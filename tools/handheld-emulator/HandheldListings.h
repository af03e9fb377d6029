#pragma once

#include "device/FolderDevice.h"
#include "HandheldFiles.h"
#include "rapi/RapiCodec.h"

#include <QString>

#include <map>
#include <vector>

namespace emulator {

// The handheld's folder listings over the folder device: one entry at a time
// (FindFirstFile, FindNextFile) or a whole folder at once (FindAllFiles), every
// entry with its attributes as a handheld shows them, its size and its times. A
// hostile handheld's listings (dotEntries) start with "." and "..", and a pattern
// through them lists the folder they lead to.
class HandheldListings {
public:
    HandheldListings(device::FolderDevice &folder, const HandheldFiles &files, bool dotEntries = false);

    rapi::Reply first(const QString &pattern);
    rapi::Reply next(quint32 handle);
    rapi::Reply close(quint32 handle);
    rapi::Reply all(const QString &pattern, quint32 listingFlags);

private:
    // The entry of a listing in `folder` (a folder text that ends in "\") as the wire
    // carries it.
    rapi::FindRecord record(const QString &folder, const device::CeFindData &data) const;
    QString resolvedPattern(const QString &pattern) const;

    device::FolderDevice &folder_;
    const HandheldFiles &files_;
    bool dotEntries_;
    // The folder each open listing lists.
    std::map<quint32, QString> listed_;
    // Of a hostile listing: the entries still to come before the folder's own next one.
    std::map<quint32, std::vector<rapi::FindRecord>> ahead_;
};

// The folder part of a listing's pattern, with its closing "\".
QString folderOfPattern(const QString &pattern);

} // namespace emulator
