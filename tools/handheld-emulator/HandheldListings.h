#pragma once

#include "device/FolderDevice.h"
#include "HandheldFiles.h"
#include "rapi/RapiCodec.h"

#include <QString>

#include <map>

namespace emulator {

// The handheld's folder listings over the folder device: one entry at a time
// (FindFirstFile, FindNextFile) or a whole folder at once (FindAllFiles), every
// entry with its attributes as a handheld shows them, its size and its times.
class HandheldListings {
public:
    HandheldListings(device::FolderDevice &folder, const HandheldFiles &files);

    rapi::Reply first(const QString &pattern);
    rapi::Reply next(quint32 handle);
    rapi::Reply close(quint32 handle);
    rapi::Reply all(const QString &pattern, quint32 listingFlags);

private:
    // The entry of a listing in `folder` (a folder text that ends in "\") as the wire
    // carries it.
    rapi::FindRecord record(const QString &folder, const device::CeFindData &data) const;

    device::FolderDevice &folder_;
    const HandheldFiles &files_;
    // The folder each open listing lists.
    std::map<quint32, QString> listed_;
};

// The folder part of a listing's pattern, with its closing "\".
QString folderOfPattern(const QString &pattern);

} // namespace emulator
