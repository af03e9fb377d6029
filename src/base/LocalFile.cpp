#include "LocalFile.h"

#include "Failure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw Failure::fromErrno(errno, path);
    if (S_ISLNK(info.st_mode))
        return;
    if (::chmod(native.constData(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
        throw Failure::fromErrno(errno, path);
}

void syncPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure::fromErrno(errno, path);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL)
        throw Failure::fromErrno(error, path);
}

} // namespace base::LocalFile
