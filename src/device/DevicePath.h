#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Device paths ("\DUVIRA\\golf.db") and their place below the folder that holds a
// folder device. Pure functions: nothing here touches a file system.
namespace device {

// True for a name that may stand for one folder or file: not empty, not "." or
// "..", valid UTF-16, no NUL or other control character, none of \ / : * ? " < > |,
// and at most 259 UTF-16 units (it must fit a find record with its terminator).
bool isValidDeviceName(QStringView name);

// The names of the folders and the file of a device path, from the root. Empty
// parts (the root's "\" and a doubled backslash) are skipped, so "\" gives no names.
// std::nullopt when any part is not a valid name: such a path is refused rather
// than mended, so it can never reach outside the device folder.
std::optional<QStringList> splitDevicePath(QStringView path);

// The path below the device folder, with "/" between names ("" for the root), or
// std::nullopt as for splitDevicePath.
std::optional<QString> localRelativePath(QStringView path);

} // namespace device
