#pragma once

#include "base/Failure.h"
#include "base/Session.h"

#include <QString>

#include <optional>

// The folder of the temporary files and their fixed names.
namespace workspace {

inline constexpr char16_t kRawResponseName[] = u"tempcorvmg.mx";
inline constexpr char16_t kCleanedResponseName[] = u"tempcorvmgz.mx";
inline constexpr char16_t kCountyFileName[] = u"County.mx";
inline constexpr char16_t kStagingFileName[] = u"mxCorvanePlus.dat";

// The paths of the temporary files in the session's temporary folder: the raw and
// the cleaned response, and the staging file of the device information file.
QString rawResponsePath(const base::Session &session);
QString cleanedResponsePath(const base::Session &session);
QString stagingFilePath(const base::Session &session);

// The private per-user folder of the temporary files, ending in "/":
// $XDG_CACHE_HOME/corvane-ride/Temp/ (~/.cache/... when the variable is unset).
QString defaultTempFolder();

// What became of the download files an earlier run left behind.
struct TempFolderStart {
    // Why one of them could not be removed: the program must then end.
    std::optional<base::Failure> failure;
    // The two files, as the owner is told of them.
    QString rawPath;
    QString cleanedPath;

    bool ok() const { return !failure; }
};

// Fixes strTempFolder and strCountyFile, creates the folder and removes the download
// files an earlier run left behind.
TempFolderStart InitTempFolder(base::Session &session, const QString &tempFolder = defaultTempFolder());

} // namespace workspace
