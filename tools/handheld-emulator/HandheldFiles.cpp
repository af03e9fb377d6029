/*
 * Carries out file operations of the emulated handheld on a folder of the host and reports
 * failures as Windows CE error codes. Each operation splits the device path, and openParent()
 * walks from the root one folder at a time, after which the operation works on the last name
 * relative to the opened parent. Symbolic links below the root are not followed. Besides the root
 * path the object keeps no state, so each call starts afresh.
 */
#include "HandheldFiles.h"

#include "base/UniqueFd.h"
#include "device/DevicePath.h"
#include "device/FolderDevice.h"
#include "device/WindowsCE.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emulator {

using device::CeError::AccessDenied;
using device::CeError::FileNotFound;
using device::CeError::InvalidParameter;
using device::CeError::PathNotFound;

namespace {

constexpr quint32 kAttributeDirectory = 0x10;
constexpr quint32 kAttributeArchive = 0x20;
// What RemoveDirectory gives for a name that is not a folder.
constexpr quint32 kNotADirectory = 267;
constexpr quint64 kSecondsFrom1601To1970 = 11644473600ull;

// Counts steps of 100 ns since 1601; times before that become 0. One second and 500 ns after the
// start of 1970 gives 116444736010000005.
quint64 fileTime(const statx_timestamp &time)
{
    const qint64 seconds = time.tv_sec;
    if (seconds < -qint64(kSecondsFrom1601To1970))
        return 0;
    return (quint64(seconds + qint64(kSecondsFrom1601To1970))) * 10000000ull + time.tv_nsec / 100;
}

using Fd = base::UniqueFd;

} // namespace

quint32 EntryFacts::attributes() const
{
    return folder ? kAttributeDirectory : kAttributeArchive;
}

HandheldFiles::HandheldFiles(const QString &root)
    : root_(QFile::encodeName(root))
{
}

// For the names a, b, c.txt it opens a and then b, sets name to "c.txt" and returns the descriptor
// of b, which the caller has to close. On failure it returns -1 with error set.
int HandheldFiles::openParent(const QString &devicePath, QByteArray &name, quint32 &error) const
{
    std::optional<QStringList> names = device::splitDevicePath(devicePath);
    if (!names) {
        error = InvalidParameter;
        return -1;
    }
    // The root has no parent to work in, so operations that come through here cannot touch it.
    if (names->isEmpty()) {
        error = AccessDenied;
        return -1;
    }
    name = names->takeLast().toUtf8();
    // The root itself may be a symbolic link, as O_NOFOLLOW is used just for the steps below it.
    int folder = ::open(root_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &step : std::as_const(*names)) {
        if (folder < 0)
            break;
        const int next = ::openat(folder, step.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may change errno, which is still needed after the loop to choose the error.
        const int openError = errno;
        ::close(folder);
        errno = openError;
        folder = next;
    }
    if (folder < 0)
        error = (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? PathNotFound
                                                                        : device::FolderDevice::errorFromErrno(errno);
    return folder;
}

std::optional<EntryFacts> HandheldFiles::facts(const QString &devicePath, quint32 &error) const
{
    QByteArray name;
    int parent = -1;
    // openParent() refuses the root, so it is opened directly and looked up as ".".
    if (device::splitDevicePath(devicePath) == QStringList()) {
        // The root itself.
        parent = ::open(root_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        name = ".";
    } else {
        parent = openParent(devicePath, name, error);
    }
    if (parent < 0)
        return std::nullopt;
    // Owns the descriptor from here on and closes it on each return.
    const Fd folder(parent);
    struct statx status { };
    // AT_SYMLINK_NOFOLLOW describes a link itself instead of its target; otherwise the check for
    // links below could not see one.
    if (::statx(folder.get(), name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        error = errno == ENOENT ? FileNotFound : device::FolderDevice::errorFromErrno(errno);
        return std::nullopt;
    }
    // A symbolic link is no part of the handheld's file system.
    if (S_ISLNK(status.stx_mode)) {
        error = FileNotFound;
        return std::nullopt;
    }
    EntryFacts facts;
    facts.folder = S_ISDIR(status.stx_mode);
    facts.size = facts.folder ? 0 : status.stx_size;
    facts.lastWriteTime = fileTime(status.stx_mtime);
    facts.lastAccessTime = fileTime(status.stx_atime);
    // Where the file system keeps no time of birth, the last write stands in for it.
    facts.creationTime = (status.stx_mask & STATX_BTIME) ? fileTime(status.stx_btime) : facts.lastWriteTime;
    // Keeps the low 32 bits of the inode number, so 4294967301 becomes 5 and two entries can share
    // a value.
    facts.oid = quint32(status.stx_ino);
    return facts;
}

bool HandheldFiles::truncate(const QString &devicePath, quint32 &error) const
{
    QByteArray name;
    const Fd folder(openParent(devicePath, name, error));
    if (folder.get() < 0)
        return false;
    // Opening with O_TRUNC is what empties the file. Without O_CREAT a missing file is an error
    // and is not created.
    const Fd file(::openat(folder.get(), name.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        error = errno == ENOENT ? FileNotFound : device::FolderDevice::errorFromErrno(errno);
        return false;
    }
    return true;
}

bool HandheldFiles::removeFolder(const QString &devicePath, quint32 &error) const
{
    QByteArray name;
    const Fd folder(openParent(devicePath, name, error));
    if (folder.get() < 0)
        return false;
    // AT_REMOVEDIR removes empty folders only. A file or a symbolic link gives ENOTDIR and so
    // kNotADirectory.
    if (::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR) == 0)
        return true;
    error = errno == ENOENT ? FileNotFound
        : errno == ENOTDIR  ? kNotADirectory
                            : device::FolderDevice::errorFromErrno(errno);
    return false;
}

} // namespace emulator
