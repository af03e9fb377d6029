#include "FolderWriterLock.h"

#include "device/FolderDevice.h"
#include "device/WindowsCE.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace device::folderlock {

namespace {

// /proc/locks names no more than this; what lies past it is not read.
constexpr qint64 kLargestTable = 4 * 1024 * 1024;
constexpr qint64 kLargestName = 256;

class FolderLease : public WriterLease {
public:
    explicit FolderLease(int fd)
        : fd_(fd)
    {
    }
    ~FolderLease() override { ::close(fd_); }
    FolderLease(const FolderLease &) = delete;
    FolderLease &operator=(const FolderLease &) = delete;

private:
    int fd_;
};

QByteArray readProcFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

} // namespace

qint64 flockHolderPid(const QByteArray &locksTable, dev_t device, ino_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device's major and minor
    // number in hex, the inode in decimal. Lines of waiters start with "->".
    const QByteArray wanted = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
    for (const QByteArray &line : locksTable.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != wanted)
            continue;
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0)
            return pid;
    }
    return 0;
}

WriterHolder describeProcess(qint64 pid)
{
    WriterHolder holder;
    holder.pid = pid;
    if (pid <= 0)
        return holder;
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    holder.program = QString::fromLocal8Bit(readProcFile(folder + QStringLiteral("/comm"), kLargestName).trimmed());
    struct stat info { };
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0)
        holder.user = userNameOf(quint32(info.st_uid));
    return holder;
}

WriterClaim claim(int folderFd)
{
    if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0)
        return WriterClaim::grant(std::make_unique<FolderLease>(folderFd));
    const int error = errno;
    struct stat info { };
    const bool known = ::fstat(folderFd, &info) == 0;
    ::close(folderFd);
    if (error != EWOULDBLOCK)
        return WriterClaim::failure(FolderDevice::errorFromErrno(error));
    if (!known)
        return WriterClaim::heldBy({});
    return WriterClaim::heldBy(describeProcess(
        flockHolderPid(readProcFile(QStringLiteral("/proc/locks"), kLargestTable), info.st_dev, info.st_ino)));
}

} // namespace device::folderlock
