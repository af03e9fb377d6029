/*
 * Wraps POSIX calls so that a failing step surfaces as a numbered Failure built from errno. Paths
 * go through QFile::encodeName, since the system calls take bytes. Two functions hold back:
 * removeQuietly drops its result, and requireRoom lets a write go ahead when the free space cannot
 * be read.
 */
#include "LocalFile.h"

#include "Failure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace base::LocalFile {

void remove(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0)
        throw Failure::fromErrno(errno, path);
}

void removeQuietly(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}

void makeNormal(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0)
        throw Failure::fromErrno(errno, path);
    // chmod follows links, so a link is left alone rather than changing the mode of its target.
    if (S_ISLNK(info.st_mode))
        return;
    // Keeps the other permission bits: 0444 becomes 0644.
    if (::chmod(native.constData(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
        throw Failure::fromErrno(errno, path);
}

void requireRoom(const QString &path, qint64 length)
{
    if (length < 0)
        return;
    const QString folder = QFileInfo(path).absolutePath();
    struct statvfs room { };
    if (::statvfs(QFile::encodeName(folder).constData(), &room) != 0)
        return;
    // f_bavail counts blocks of f_frsize bytes open to ordinary users; 1000 blocks of 4096 give
    // 4096000 bytes. The cast makes the product 64 bits wide.
    const quint64 free = quint64(room.f_bavail) * room.f_frsize;
    if (free >= quint64(length))
        return;
    throw Failure::fromErrno(ENOSPC, path)
        .withCause(QStringLiteral("%1 bytes to write, %2 bytes free in %3").arg(length).arg(free).arg(folder));
}

void syncPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Read-only is enough for fsync, and a folder cannot be opened for writing.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure::fromErrno(errno, path);
    const int result = ::fsync(fd);
    // Saved at once because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // EINVAL means that this kind of file cannot be synced, which counts as success.
    if (result != 0 && error != EINVAL)
        throw Failure::fromErrno(error, path);
}

static Failure notRegularFile()
{
    return Failure(FailureCode::PathFileAccess, Failure::classicDescription(FailureCode::PathFileAccess));
}

void openRegular(QFile &file, QIODevice::OpenMode mode)
{
    const QString path = file.fileName();
    const bool writes = mode.testFlag(QIODevice::WriteOnly);
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (writes) {
        flags |= mode.testFlag(QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
        if (mode.testFlag(QIODevice::NewOnly))
            flags |= O_CREAT | O_EXCL;
        else if (!mode.testFlag(QIODevice::ExistingOnly))
            flags |= O_CREAT;
        if (mode.testFlag(QIODevice::Append))
            flags |= O_APPEND;
    } else {
        flags |= O_RDONLY;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader; ELOOP: a link.
        if (errno == ENXIO || errno == ELOOP)
            throw notRegularFile();
        throw Failure::fromErrno(errno, path);
    }
    struct stat info { };
    // Checks the open descriptor, not the name, so a file swapped in afterwards cannot slip past.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw notRegularFile();
    }
    // O_TRUNC stays out of the open flags, so nothing is emptied before the regular-file check.
    // Plain WriteOnly truncates; ReadWrite keeps the content.
    const bool truncates = writes
        && (mode.testFlag(QIODevice::Truncate)
            || !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly | QIODevice::ExistingOnly)));
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncates && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        throw Failure::fromErrno(error, path);
    }
    // From here the QFile owns the descriptor and closes it; if it refuses, it is closed here.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure::fromFile(file);
    }
}

} // namespace base::LocalFile
