/*
 * Answers the handheld's remote-access calls from a local folder, by POSIX calls on the files
 * below it. A locate function supplies the root, which connecting and waiting look up afresh, and
 * answers() tests whether it can still be entered. A device path is split into checked names and
 * walked from the root one openat at a time, so the work is done on held folder descriptors rather
 * than on path strings. Open files and folder listings sit in two tables whose handles come from
 * one counter. A failing call leaves its code in lastError_, to be fetched before another call
 * replaces it; no lock is taken here, so calls must not overlap.
 */
#include "FolderDevice.h"

#include "base/UniqueFd.h"
#include "device/DevicePath.h"
#include "device/FolderWriterLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPollMilliseconds = 100;
// Bytes, not calls: with the 2048-byte blocks of DeviceLink the root is probed once per 512
// writes.
constexpr quint64 kWritesPerCheck = 1024 * 1024;
constexpr quint32 kVersionMajor = 5;
constexpr quint32 kVersionMinor = 0;
constexpr quint32 kVersionBuild = 0;

using Fd = base::UniqueFd;

// Looks in the root itself and one level below it, no deeper. A root that cannot be listed gives
// no children and so false.
bool holdsAppFolder(const QString &root)
{
    QDir top(root);
    if (QFileInfo(top.filePath(u"DUVIRA"_s)).isDir())
        return true;
    // Hidden folders are left out too, as QDir lists them only when asked, and linked ones are not
    // entered.
    const QStringList children = top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &child : children) {
        if (QFileInfo(top.filePath(child + u"/DUVIRA"_s)).isDir())
            return true;
    }
    return false;
}

// Asks the kernel's removable flag. A source that is not under /dev/, such as a network mount,
// counts as not removable, and so does a disk whose flag cannot be read.
bool blockDeviceIsRemovable(const QByteArray &device)
{
    if (!device.startsWith("/dev/"))
        return false;
    const QString name = QFile::decodeName(device.mid(5));
    // The entry in /sys/class/block is a link; resolved, it lies inside its disk's own folder,
    // which is what makes the "/.." below reach the whole disk. For "/dev/sdb1" the name is "sdb1"
    // and the second candidate is the flag of sdb.
    const QString sysPath = QFileInfo(u"/sys/class/block/"_s + name).canonicalFilePath();
    if (sysPath.isEmpty())
        return false;
    // A partition's flag sits on its whole disk, one folder up.
    for (const QString &candidate : {sysPath + u"/removable"_s, sysPath + u"/../removable"_s}) {
        // The first flag that opens decides. A whole disk has its own; a partition has none, so
        // the loop goes on to its parent.
        QFile flag(candidate);
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
    }
    return false;
}

} // namespace

// A file's parent folder, held open, and its last name in UTF-8: the pair that the *at system
// calls take. The file itself need not exist.
struct FolderDevice::Place {
    Fd folder;
    QByteArray name;
};

// The root is looked up at once, so the device can answer before any connect call. Not finding it
// is no error here; later calls report it.
FolderDevice::FolderDevice(Locate locate, Sleep sleep)
    : locate_(std::move(locate))
    , sleep_(std::move(sleep))
{
    if (!sleep_)
        sleep_ = [](int ms) { QThread::msleep(ms); };
    this->locate();
}

// A fixed folder is a locate function with a constant answer, so looking again only finds out
// whether the folder is there by now.
FolderDevice::FolderDevice(const QString &rootFolder, Sleep sleep)
    : FolderDevice(Locate([rootFolder] { return rootFolder; }), std::move(sleep))
{
}

// The table holds bare descriptors, so files still open must be closed by hand. Listings need
// nothing: their folders were closed once read.
FolderDevice::~FolderDevice()
{
    for (const auto &[handle, file] : files_)
        ::close(file.fd);
}

// The first match in the given order wins. An empty result means no device, and locate() accepts
// it as such.
QString FolderDevice::chooseDeviceRoot(const QStringList &volumeRoots)
{
    for (const QString &root : volumeRoots) {
        if (holdsAppFolder(root))
            return root;
    }
    return {};
}

QStringList FolderDevice::removableVolumeRoots()
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // Mounts in the desktop's media folders count without asking the kernel, so a card whose
        // removable flag is 0 is still found there.
        const bool mediaMount = root.startsWith(u"/media/"_s) || root.startsWith(u"/run/media/"_s);
        if (mediaMount || blockDeviceIsRemovable(volume.device()))
            roots.append(root);
    }
    return roots;
}

// Translates errno into the device's codes. The choice matters to callers:
// DeviceLink::moveDeviceFileIfPresent takes FileNotFound alone as "absent", while PathNotFound
// makes it throw. ELOOP is what an open with O_NOFOLLOW gives for a symbolic link, so a link reads
// as access denied.
quint32 FolderDevice::errorFromErrno(int error)
{
    switch (error) {
    case 0:
        return CeError::Success;
    case ENOENT:
        return CeError::FileNotFound;
    case ENOTDIR:
        return CeError::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
        return CeError::AccessDenied;
    case EBADF:
        return CeError::InvalidHandle;
    case EROFS:
        return CeError::WriteProtect;
    case EBUSY:
    case ETXTBSY:
        return CeError::SharingViolation;
    case EEXIST:
        return CeError::FileExists;
    case EINVAL:
        return CeError::InvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return CeError::DiskFull;
    case ENOTEMPTY:
        return CeError::DirNotEmpty;
    case ENAMETOOLONG:
        return CeError::FilenameTooLong;
    case EIO:
        return CeError::IoDevice;
    case ENODEV:
    case ENXIO:
        return CeError::DeviceNotConnected;
    default:
        return CeError::GenFailure;
    }
}

bool FolderDevice::locate()
{
    root_ = locate_ ? locate_() : QString();
    rootNative_ = QFile::encodeName(root_);
    // An empty root must stay empty: with "/." added it would name the computer's own root folder,
    // and answers() would report a device.
    rootProbe_ = rootNative_.isEmpty() ? QByteArray() : rootNative_ + "/.";
    return answers();
}

bool FolderDevice::answers() const
{
    // Asked before every read of a block and every MiB written: one system call.
    // "root/." fails unless root is a folder that can be listed and entered.
    return !rootProbe_.isEmpty() && ::access(rootProbe_.constData(), R_OK | X_OK) == 0;
}

// Returns 0, the failure value of most calls here, so they can record the code and leave in one
// statement. Calls that return a handle ignore it and return kInvalidHandle.
qint32 FolderDevice::fail(quint32 error)
{
    lastError_ = error;
    return 0;
}

// Reports success even when no root is found; whether a device is there is for WaitForSingleObject
// to tell. The 1 is the only event handle that wait accepts.
qint32 FolderDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    this->locate();
    init.heRapiInit = 1;
    init.hrRapiInit = 0;
    return 0;
}

// Nothing is closed here: open files and listings stay valid until they are closed or the object
// goes.
qint32 FolderDevice::CeRapiUninit()
{
    return 0;
}

// Polls for the root instead of waiting on a real event. The root is tried before the time is
// checked, so a wait of 0 still looks once. A wait of 250 looks at 0, 100, 200 and 300 ms, then
// times out. Only the sleeps are counted, not the time locate() takes.
quint32 FolderDevice::WaitForSingleObject(CeHandle event, quint32 milliseconds)
{
    if (event != 1)
        return CeWait::Failed;
    // 64 bits wide, so the sum cannot wrap before it reaches a limit near the top of the 32-bit
    // range.
    quint64 waited = 0;
    while (!locate()) {
        if (waited >= milliseconds)
            return CeWait::TimedOut;
        sleep_(kPollMilliseconds);
        waited += kPollMilliseconds;
    }
    return CeWait::Signalled;
}

qint32 FolderDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    if (!answers())
        return fail(CeError::DeviceNotConnected);
    info.dwMajorVersion = kVersionMajor;
    info.dwMinorVersion = kVersionMinor;
    info.dwBuildNumber = kVersionBuild;
    return 1;
}

// Returns a descriptor the caller must close, or -1 with lastError_ set. No names gives the root
// itself.
int FolderDevice::openFolderNames(const QStringList &names)
{
    if (!answers()) {
        lastError_ = CeError::DeviceNotConnected;
        return -1;
    }
    Fd current(::open(rootNative_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) {
        lastError_ = CeError::DeviceNotConnected;
        return -1;
    }
    for (const QString &name : names) {
        // Each name is opened relative to the folder already held, and O_NOFOLLOW refuses a link
        // at every level, so a link planted or swapped in during the walk cannot lead outside the
        // root.
        Fd next(::openat(current.get(), name.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int error = errno;
            // A folder that is missing, is a file or is a link becomes PathNotFound. That keeps
            // FileNotFound for the last name of a path, so callers can tell a missing file from a
            // missing folder.
            lastError_ = (error == ENOENT || error == ENOTDIR || error == ELOOP) ? CeError::PathNotFound
                                                                                 : errorFromErrno(error);
            return -1;
        }
        // Moving in the next folder closes the one above it, so one level is held at a time.
        current = std::move(next);
    }
    return current.release();
}

int FolderDevice::openFolder(const QString &path)
{
    const std::optional<QStringList> names = splitDevicePath(path);
    if (!names) {
        lastError_ = CeError::InvalidParameter;
        return -1;
    }
    return openFolderNames(*names);
}

// Opens the folders of a path but not its last name. The root has no last name and is refused.
// "\DUVIRA\\golf.db" gives the folder DUVIRA and the name "golf.db".
bool FolderDevice::resolveParent(const QString &path, Place &place)
{
    std::optional<QStringList> names = splitDevicePath(path);
    if (!names || names->isEmpty()) {
        lastError_ = CeError::InvalidParameter;
        return false;
    }
    place.name = names->takeLast().toUtf8();
    place.folder = Fd(openFolderNames(*names));
    return place.folder.get() >= 0;
}

// Starts from a cleared record, so nothing of an earlier entry shows behind a shorter name. At
// most 259 units are copied, leaving the last of the 260 for the terminator.
void FolderDevice::fill(const Entry &entry, CeFindData &data)
{
    data = CeFindData{};
    data.dwFileAttributes = entry.folder ? CeAttribute::Directory : CeAttribute::Normal;
    const qsizetype units = std::min<qsizetype>(entry.name.size(), 259);
    std::memcpy(data.cFileName, entry.name.utf16(), size_t(units) * sizeof(char16_t));
    data.cFileName[units] = 0;
}

// Compares device and inode rather than names, so a file opened under another spelling or hard
// link is recognised. A file that cannot be examined counts as not held; the caller's own system
// call then reports why. Only files opened through this object are seen.
bool FolderDevice::heldOpen(const Place &place) const
{
    struct stat info { };
    if (::fstatat(place.folder.get(), place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    for (const auto &[handle, file] : files_) {
        if (file.device == info.st_dev && file.inode == info.st_ino)
            return true;
    }
    return false;
}

// Reads the whole folder at once and keeps the matches, so files added or removed later do not
// disturb a running search. On success the caller owns a handle that must be closed.
CeHandle FolderDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    // Splits after the last backslash: "\DUVIRA\*.inf" gives the folder "\DUVIRA\" and the pattern
    // "*.inf". Wildcards work in the last part only.
    const qsizetype cut = pattern.lastIndexOf(u'\\');
    const QString folder = pattern.left(cut + 1);
    const QString wanted = pattern.mid(cut + 1);
    // As on Windows, "*.*" means every name. fnmatch would demand a dot and miss names without
    // one.
    const bool everything = wanted == u"*" || wanted == u"*.*";
    if (wanted.isEmpty() || wanted.contains(u'/') || wanted.contains(QChar(0))) {
        fail(CeError::InvalidParameter);
        return kInvalidHandle;
    }
    Fd folderFd(openFolder(folder));
    if (folderFd.get() < 0)
        return kInvalidHandle;
    DIR *dir = ::fdopendir(folderFd.get());
    if (!dir) {
        fail(errorFromErrno(errno));
        return kInvalidHandle;
    }
    // From here the DIR owns the descriptor and closedir closes it. Released any earlier, it would
    // leak when fdopendir fails; kept, it would be closed twice.
    folderFd.release();
    const QByteArray wantedNative = wanted.toUtf8();
    Listing listing;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray native(item->d_name);
        if (native == "." || native == "..")
            continue;
        // Names that could not be addressed again (not UTF-8, or not a valid
        // device name) are left out rather than shown mangled.
        const QString name = QString::fromUtf8(native);
        if (name.toUtf8() != native || !isValidDeviceName(name))
            continue;
        if (!everything && ::fnmatch(wantedNative.constData(), native.constData(), 0) != 0)
            continue;
        unsigned char type = item->d_type;
        // Some file systems do not give the type in the directory entry, so it is asked for
        // separately. An entry that has vanished meanwhile is skipped.
        if (type == DT_UNKNOWN) {
            struct stat info { };
            if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        // A symbolic link is not part of the device: never listed, never followed.
        if (type == DT_LNK)
            continue;
        listing.entries.push_back({name, type == DT_DIR});
    }
    ::closedir(dir);
    // An empty result is a failure, not an empty listing, so a handle always has a first entry to
    // give.
    if (listing.entries.empty()) {
        fail(CeError::FileNotFound);
        return kInvalidHandle;
    }
    fill(listing.entries.front(), data);
    listing.next = 1;
    // Files draw from the same counter, so a number is never in both tables and CeCloseHandle can
    // take either kind.
    const CeHandle handle = nextHandle_++;
    listings_.emplace(handle, std::move(listing));
    return handle;
}

// Reaching the end keeps the listing in the table; it still has to be closed.
qint32 FolderDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    const auto found = listings_.find(listing);
    if (found == listings_.end())
        return fail(CeError::InvalidHandle);
    Listing &entries = found->second;
    if (entries.next >= entries.entries.size())
        return fail(18); // no more files
    fill(entries.entries[entries.next++], data);
    return 1;
}

qint32 FolderDevice::CeFindClose(CeHandle listing)
{
    return listings_.erase(listing) > 0 ? 1 : fail(CeError::InvalidHandle);
}

// Opens an existing file or creates a new one; other creation modes are refused, and nothing here
// truncates a file. The attributes are ignored.
CeHandle FolderDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32)
{
    int flags = O_CLOEXEC | O_NOFOLLOW;
    const bool reads = access & CeAccess::GenericRead;
    const bool writes = access & CeAccess::GenericWrite;
    // Access 0, which DeviceLink::deviceFileExists uses, becomes a read-only open, since POSIX has
    // no open without access.
    flags |= (reads && writes) ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    // O_EXCL makes an existing file fail with FileExists instead of being opened and overwritten.
    if (creation == CeCreation::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (creation != CeCreation::OpenExisting) {
        fail(CeError::InvalidParameter);
        return kInvalidHandle;
    }
    Place place;
    if (!resolveParent(path, place))
        return kInvalidHandle;
    // Every open shares nothing, as on the handheld: a file already open here is
    // refused until it is closed.
    if (heldOpen(place)) {
        fail(CeError::SharingViolation);
        return kInvalidHandle;
    }
    // Without O_NONBLOCK a FIFO in the device folder would hold the open until a
    // writer comes, for ever; only a regular file is a device file.
    Fd file(::openat(place.folder.get(), place.name.constData(), flags | O_NONBLOCK, 0666));
    if (file.get() < 0) {
        const int error = errno;
        // ENXIO: a FIFO without a reader, a socket or a device node.
        fail(error == ENXIO ? CeError::FileNotFound : errorFromErrno(error));
        return kInvalidHandle;
    }
    // Examines the opened file rather than its name, so the answer holds even if the name is
    // replaced meanwhile.
    struct stat info { };
    if (::fstat(file.get(), &info) != 0) {
        fail(errorFromErrno(errno));
        return kInvalidHandle;
    }
    // A read-only open of a folder succeeds on Linux, so folders have to be turned away here.
    if (S_ISDIR(info.st_mode)) {
        fail(CeError::AccessDenied);
        return kInvalidHandle;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(CeError::FileNotFound);
        return kInvalidHandle;
    }
    // O_NONBLOCK was needed for the open alone; the other status flags are kept as they are.
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        fail(errorFromErrno(errno));
        return kInvalidHandle;
    }
    const CeHandle handle = nextHandle_++;
    // The table takes over the descriptor; device and inode are kept for heldOpen().
    files_.emplace(handle, OpenFile{file.release(), info.st_dev, info.st_ino});
    lastError_ = CeError::Success;
    return handle;
}

// Success with read at 0 means the end of the file, which is how DeviceLink::readDeviceFileBlocks
// knows to stop. A read may return fewer bytes than asked for.
qint32 FolderDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    read = 0;
    const auto found = files_.find(file);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    if (!answers())
        return fail(CeError::DeviceNotConnected);
    ssize_t got;
    do {
        got = ::read(found->second.fd, buffer, toRead);
    } while (got < 0 && errno == EINTR);
    // A handle of this device refused by the system was opened without this access.
    if (got < 0)
        return fail(errno == EBADF ? CeError::AccessDenied : errorFromErrno(errno));
    read = quint32(got);
    return 1;
}

// Repeats short writes until all bytes are out, so success means written equals count. After a
// failure, written tells how many bytes went before it.
qint32 FolderDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    written = 0;
    const auto found = files_.find(file);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    // A card that has gone fails its writes anyway; asking once per MiB finds a
    // folder that is no longer the device's without a call per block.
    OpenFile &open = found->second;
    // The first write to a handle is preceded by a probe. With 2048-byte blocks the count reaches
    // 1 MiB after 512 writes, so the 513th probes again.
    if (!open.checked || open.writtenSinceCheck >= kWritesPerCheck) {
        if (!answers())
            return fail(CeError::DeviceNotConnected);
        open.checked = true;
        open.writtenSinceCheck = 0;
    }
    open.writtenSinceCheck += count;
    while (written < count) {
        const ssize_t put = ::write(open.fd, bytes + written, count - written);
        if (put < 0) {
            // Kept at once, because the system call in answers() may overwrite errno.
            const int error = errno;
            if (error == EINTR)
                continue;
            // The write failed because the card has gone: that is what the device says.
            if (!answers())
                return fail(CeError::DeviceNotConnected);
            return fail(error == EBADF ? CeError::AccessDenied : errorFromErrno(error));
        }
        // A write that takes nothing without an error would repeat for ever, so it ends as a full
        // disk.
        if (put == 0)
            return fail(CeError::DiskFull);
        written += quint32(put);
    }
    return 1;
}

// Returns the low half of the size and puts the high half in sizeHigh: 5 GiB gives 1 there and
// 1073741824 here.
quint32 FolderDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    sizeHigh = 0;
    const auto found = files_.find(file);
    struct stat info { };
    if (found == files_.end() || ::fstat(found->second.fd, &info) != 0) {
        fail(found == files_.end() ? CeError::InvalidHandle : errorFromErrno(errno));
        return 0xFFFFFFFFu;
    }
    const quint64 size = quint64(info.st_size);
    sizeHigh = quint32(size >> 32);
    // A size whose low half is 0xFFFFFFFF looks like the failure value, so the last error is
    // cleared to let the caller tell them apart.
    lastError_ = CeError::Success;
    return quint32(size & 0xFFFFFFFFu);
}

qint32 FolderDevice::CeFlushFileBuffers(CeHandle file)
{
    const auto found = files_.find(file);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    if (!answers())
        return fail(CeError::DeviceNotConnected);
    // EINVAL means the file system has no sync for this file. That counts as done, or the copy
    // could not finish on such a folder.
    if (::fsync(found->second.fd) != 0 && errno != EINVAL)
        return fail(errorFromErrno(errno));
    return 1;
}

qint32 FolderDevice::CeCloseHandle(CeHandle handle)
{
    if (listings_.erase(handle) > 0)
        return 1;
    const auto found = files_.find(handle);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    const int result = ::close(found->second.fd);
    // The entry goes even when close reports an error: Linux has freed the descriptor by then, and
    // closing its number again could hit another file.
    files_.erase(found);
    return result == 0 ? 1 : fail(errorFromErrno(errno));
}

// Linux would let an open file be unlinked, so the refusal has to be made here. A folder is not
// removed by this call.
qint32 FolderDevice::CeDeleteFile(const QString &path)
{
    Place place;
    if (!resolveParent(path, place))
        return 0;
    if (heldOpen(place))
        return fail(CeError::SharingViolation);
    if (::unlinkat(place.folder.get(), place.name.constData(), 0) != 0)
        return fail(errorFromErrno(errno));
    return 1;
}

// Never replaces an existing target, so the caller must move or delete that first. A held file is
// refused as in CeDeleteFile.
qint32 FolderDevice::CeMoveFile(const QString &from, const QString &to)
{
    Place source;
    Place target;
    if (!resolveParent(from, source) || !resolveParent(to, target))
        return 0;
    struct stat info { };
    if (::fstatat(source.folder.get(), source.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errorFromErrno(errno));
    // A rename would move the link itself, so it is refused before that.
    if (S_ISLNK(info.st_mode))
        return fail(CeError::AccessDenied);
    if (heldOpen(source))
        return fail(CeError::SharingViolation);
    if (::renameat2(source.folder.get(), source.name.constData(), target.folder.get(), target.name.constData(),
                    RENAME_NOREPLACE)
        == 0)
        return 1;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without the no-replace rename: check, then rename.
        if (::fstatat(target.folder.get(), target.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return fail(CeError::AlreadyExists);
        if (::renameat(source.folder.get(), source.name.constData(), target.folder.get(), target.name.constData()) == 0)
            return 1;
        error = errno;
    }
    // A taken target name gives AlreadyExists here, where errorFromErrno would say FileExists.
    return fail(error == EEXIST ? CeError::AlreadyExists : errorFromErrno(error));
}

// Makes one level only; the parent must exist. DeviceLink::makeDeviceDbFolder counts AlreadyExists
// as success.
qint32 FolderDevice::CeCreateDirectory(const QString &path)
{
    Place place;
    if (!resolveParent(path, place))
        return 0;
    if (::mkdirat(place.folder.get(), place.name.constData(), 0777) != 0) {
        const int error = errno;
        return fail(error == EEXIST ? CeError::AlreadyExists : errorFromErrno(error));
    }
    return 1;
}

// Syncs the folder's entries, not the contents of its files: it is what makes finished renames and
// removals last through a power loss.
qint32 FolderDevice::CeFlushFolder(const QString &path)
{
    Fd folder(openFolder(path));
    if (folder.get() < 0)
        return 0;
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return fail(errorFromErrno(errno));
    return 1;
}

// A folder that cannot be opened gives a failed claim with the code openFolder() left in
// lastError_.
WriterClaim FolderDevice::claimWriter(const QString &appFolder)
{
    const int folder = openFolder(appFolder);
    if (folder < 0)
        return WriterClaim::failure(lastError_);
    return folderlock::claim(folder);
}

qint32 FolderDevice::CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                          quint64 &totalFree)
{
    freeToCaller = total = totalFree = 0;
    Fd folder(openFolder(path));
    if (folder.get() < 0)
        return 0;
    struct statvfs room { };
    if (::fstatvfs(folder.get(), &room) != 0)
        return fail(errorFromErrno(errno));
    // f_bavail leaves out the blocks reserved for the superuser, f_bfree includes them. With
    // 4096-byte units, 850 available and 900 free give 3481600 and 3686400 bytes. The cast comes
    // before the product, so it is computed in 64 bits.
    freeToCaller = quint64(room.f_bavail) * room.f_frsize;
    total = quint64(room.f_blocks) * room.f_frsize;
    totalFree = quint64(room.f_bfree) * room.f_frsize;
    return 1;
}

} // namespace device
