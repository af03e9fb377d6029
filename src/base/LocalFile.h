#pragma once

#include <QString>

// Local file steps that fail with a numbered base::Failure.
namespace base::LocalFile {

// Deletes a file; throws Failure (53 when it does not exist).
void remove(const QString &path);
// Deletes a file when it is there; other failures are ignored.
void removeQuietly(const QString &path);
// Clears read-only (gives the owner write access); throws Failure.
void makeNormal(const QString &path);
// Flushes a file or folder to its storage; throws Failure.
void syncPath(const QString &path);

} // namespace base::LocalFile
