#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// Local file steps that fail with a numbered base::Failure.
namespace base::LocalFile {

// Deletes a file; throws Failure (53 when it does not exist).
void remove(const QString &path);
// Deletes a file when it is there; other failures are ignored.
void removeQuietly(const QString &path);
// Clears read-only (gives the owner write access); throws Failure.
void makeNormal(const QString &path);
// Throws Failure 61 (Disk full) when the disk that holds path (a file's folder) has
// fewer than length bytes free; a length below 0, or a disk that cannot tell, passes.
void requireRoom(const QString &path, qint64 length);
// Flushes a file or folder to its storage; throws Failure.
void syncPath(const QString &path);
// Opens file (by its name) only when it is a regular file, without following a link
// and without blocking: a FIFO or device node named like one of the program's files
// fails with 75 (Path/File access error) instead of holding the program. WriteOnly
// creates and truncates, as QFile does; throws Failure.
void openRegular(QFile &file, QIODevice::OpenMode mode);

} // namespace base::LocalFile
