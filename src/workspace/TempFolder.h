#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"

#include <QString>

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

// Fixes strTempFolder and strCountyFile, creates the folder and removes the download
// files an earlier run left behind. Returns false after the deletion-failure message
// has been shown: the program must then end.
bool InitTempFolder(base::Session &session, base::MessageBoxes &messages,
                    const QString &tempFolder = defaultTempFolder());

} // namespace workspace
