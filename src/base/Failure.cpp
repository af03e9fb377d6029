/*
 * Turns errno values and Qt file errors into Failure objects whose number and description match.
 * fromFile settles the cases that Qt's own error decides and passes the rest to fromErrno with the
 * errno it read on entry. It must therefore run right after the failed operation, before another
 * call changes errno.
 */
#include "Failure.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <utility>

namespace base {

using namespace Qt::Literals::StringLiterals;

Failure::Failure(int number, QString description) : number_(number), description_(std::move(description)) {}

QString Failure::classicDescription(int number)
{
    switch (number) {
    case FailureCode::BadFileName:
        return u"Bad file name or number"_s;
    case FailureCode::FileNotFound:
        return u"File not found"_s;
    case FailureCode::DeviceIo:
        return u"Device I/O error"_s;
    case FailureCode::DiskFull:
        return u"Disk full"_s;
    case FailureCode::PermissionDenied:
        return u"Permission denied"_s;
    case FailureCode::PathNotFound:
        return u"Path not found"_s;
    default:
        return u"Path/File access error"_s;
    }
}

static int numberForErrno(int error, const QString &path)
{
    switch (error) {
    case ENOENT:
        // ENOENT is also reported when a parent folder is missing, so the folder is looked up:
        // absent gives 76, present gives 53. An empty path cannot be looked up and gives 53.
        if (!path.isEmpty() && !QFileInfo(path).absoluteDir().exists())
            return FailureCode::PathNotFound;
        return FailureCode::FileNotFound;
    case ENOTDIR:
        return FailureCode::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return FailureCode::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FailureCode::DiskFull;
    case EIO:
        return FailureCode::DeviceIo;
    case ENAMETOOLONG:
    case EINVAL:
    case EBADF:
        return FailureCode::BadFileName;
    default:
        return FailureCode::PathFileAccess;
    }
}

Failure Failure::fromErrno(int error, const QString &path)
{
    const int number = numberForErrno(error, path);
    return Failure(number, classicDescription(number));
}

Failure Failure::fromFile(const QFileDevice &file)
{
    // Qt keeps errno of the failed system call; the file's own error tells the
    // cases where there was none.
    const int error = errno;
    switch (file.error()) {
    case QFileDevice::NoError:
        return Failure(FailureCode::PathFileAccess, classicDescription(FailureCode::PathFileAccess));
    case QFileDevice::ResourceError:
        // An errno of 0 counts as a full disk here, because fromErrno would turn it into the
        // general 75. Other values go on to fromErrno; EIO, for example, becomes 57.
        if (error == ENOSPC || error == EDQUOT || error == 0)
            return Failure(FailureCode::DiskFull, classicDescription(FailureCode::DiskFull));
        break;
    case QFileDevice::PermissionsError:
        return Failure(FailureCode::PermissionDenied, classicDescription(FailureCode::PermissionDenied));
    default:
        break;
    }
    return fromErrno(error, file.fileName());
}

} // namespace base
