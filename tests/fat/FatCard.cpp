/*
 * Runs a FAT image through mkfs.vfat, fusefat and fsck.fat, and edits its directory bytes directly
 * where no tool is used. A card is formatted or copied first, then mounted by a forked child whose
 * process id in pid_ is what counts as mounted. From there it either unmounts, which waits for the
 * child to finish writing, or is pulled, which kills the child and leaves deadMount_ set. A new
 * mount is refused until that dead mount is cleared, and the directory edit is refused while the
 * card is mounted.
 */
#include "FatCard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <optional>
#include <utility>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace fatcard {

namespace {

// Generous bounds that only a hung tool reaches.
constexpr int kToolMilliseconds = 60000;
constexpr int kMountMilliseconds = 20000;

QString tool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    // The PATH is tried first; the fixed folders help where it leaves out the sbin ones. An empty
    // result means not installed.
    return QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs a tool to its end; its exit code and everything it printed.
Check runTool(const QString &name, const QStringList &arguments)
{
    Check result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool(name), arguments);
    // This is also false when the program could not start, for example on an empty path from
    // tool(). The exit code then keeps its initial -1, so the result never looks like success.
    if (!process.waitForFinished(kToolMilliseconds)) {
        process.kill();
        process.waitForFinished();
        result.output = name + u" did not finish: "_s + process.errorString();
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    // A crashed tool has no meaningful exit code, so it is reported as -1 too.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Gives 0 when stat fails, which mount() reads as not there yet.
dev_t deviceOf(const QByteArray &path)
{
    struct stat info { };
    return ::stat(path.constData(), &info) == 0 ? info.st_dev : dev_t(0);
}

// Reaps a child, waiting at most milliseconds; true when it has ended.
bool reap(pid_t pid, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (true) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means that the child was already collected elsewhere, so it counts as ended. The
        // check comes before the deadline test, so even a wait of 0 milliseconds looks once.
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

// The 11 bytes of an 8.3 name and the case flags that give name back; empty when
// it has no such form.
std::optional<std::pair<QByteArray, quint8>> shortNameOf(const QString &name)
{
    // Worked example: golf.inf gives "GOLF    INF" with flags 0x18, GOLF.inf gives the same bytes
    // with 0x10, and Golf.inf gives nothing, because one flag covers a whole part and cannot
    // record mixed case.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    quint8 flags = 0;
    const auto part = [&flags](const QString &text, int width, quint8 lowerFlag) -> std::optional<QByteArray> {
        if (text.size() > width || text.contains(u'.') || text.contains(u' '))
            return std::nullopt;
        for (QChar c : text) {
            if (c.unicode() > 0x7e || c.unicode() < 0x21)
                return std::nullopt;
        }
        // Text without letters, such as 1291, equals its upper-case form and needs no flag.
        if (text != text.toUpper()) {
            if (text != text.toLower())
                return std::nullopt;
            flags |= lowerFlag;
        }
        return text.toUpper().toLatin1().leftJustified(width, ' ');
    };
    const std::optional<QByteArray> shortBase = part(base, 8, 0x08);
    const std::optional<QByteArray> shortExtension = part(extension, 3, 0x10);
    // An empty extension is fine and becomes three spaces; an empty base, as in .inf, is refused.
    if (base.isEmpty() || !shortBase || !shortExtension)
        return std::nullopt;
    return std::make_pair(*shortBase + *shortExtension, flags);
}

// One long-name entry holds 13 little-endian UTF-16 units, split into runs of 5, 6 and 2 around
// other fields. A name that ends early is closed by a zero unit and padded with 0xffff, so either
// one stops the reading.
QString longNameAt(const QByteArray &image, qsizetype entry)
{
    QString name;
    for (const auto &[from, to] : {std::pair{1, 11}, std::pair{14, 26}, std::pair{28, 32}}) {
        for (int at = from; at < to; at += 2) {
            const char16_t unit = char16_t(quint8(image[entry + at]) | (quint8(image[entry + at + 1]) << 8));
            if (unit == 0 || unit == 0xffff)
                return name;
            name += QChar(unit);
        }
    }
    return name;
}

} // namespace

bool enterPrivateMountNamespace()
{
    // A new namespace can still share mount events with the old one; making the whole tree private
    // stops new mounts from spreading back.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

QString whyUnavailable()
{
    if (::geteuid() != 0)
        return u"mounting a FAT card through FUSE needs root (CI runs as root)"_s;
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return u"/dev/fuse is not usable here: "_s + errnoText(errno);
    for (const QString &name : {u"fusefat"_s, u"mkfs.vfat"_s, u"fsck.fat"_s}) {
        if (tool(name).isEmpty())
            return name + u" is not installed (scripts/setup installs fusefat and dosfstools)"_s;
    }
    return {};
}

FatCard::FatCard(const QString &folder)
    : folder_(folder)
    , image_(folder + u"/card.img"_s)
    , mountPoint_(folder + u"/card"_s)
    , log_(folder + u"/fusefat.log"_s)
{
}

FatCard::~FatCard()
{
    // The order matters: a failed clean unmount falls back to pull(), which sets deadMount_, and
    // the check after it then removes what is left.
    if (mounted()) {
        QString ignored;
        if (!unmount(&ignored))
            pull();
    }
    if (deadMount_)
        clearDeadMount();
}

bool FatCard::format(FatType type, int kibibytes, QString *error)
{
    // The -C option creates the image file and refuses one that already exists, so the old image
    // goes first.
    QFile::remove(image_);
    QStringList arguments{u"-F"_s, type == FatType::Fat16 ? u"16"_s : u"32"_s};
    // Below 16 MiB a FAT16 file system has too few clusters of the default size.
    if (type == FatType::Fat16 && kibibytes < 16384)
        arguments << u"-s"_s << u"1"_s;
    arguments << u"-C"_s << image_ << QString::number(kibibytes);
    const Check made = runTool(u"mkfs.vfat"_s, arguments);
    if (made.exitCode != 0) {
        *error = u"mkfs.vfat failed: "_s + made.output;
        return false;
    }
    return true;
}

bool FatCard::copyImageFrom(const FatCard &other, QString *error)
{
    // QFile::copy does not overwrite an existing file.
    QFile::remove(image_);
    if (!QFile::copy(other.imagePath(), image_)) {
        *error = u"cannot copy the card image "_s + other.imagePath();
        return false;
    }
    return true;
}

bool FatCard::mount(QString *error)
{
    if (mounted() || deadMount_) {
        *error = u"the card is still mounted"_s;
        return false;
    }
    // An empty folder is required because a mount hides whatever lies beneath it.
    if (!QDir().mkpath(mountPoint_) || !QDir(mountPoint_).isEmpty()) {
        *error = u"the mount point is not an empty folder: "_s + mountPoint_;
        return false;
    }
    const QByteArray program = QFile::encodeName(tool(u"fusefat"_s));
    const QByteArray image = QFile::encodeName(image_);
    const QByteArray point = QFile::encodeName(mountPoint_);
    const QByteArray folder = QFile::encodeName(folder_);
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls may run.
    const char *argv[] = {"fusefat", "-f", "-s", "-o", "rw+", image.constData(), point.constData(), nullptr};
    // Close-on-exec drops this descriptor in fusefat, while the copies made by dup2 stay open as
    // its output. Each mount starts the log afresh, and mount() quotes it on failure.
    const int logFd = ::open(QFile::encodeName(log_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        *error = u"fork: "_s + errnoText(errno);
        if (logFd >= 0)
            ::close(logFd);
        return false;
    }
    if (child == 0) {
        // A test that dies takes its card with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
        ::execv(program.constData(), const_cast<char *const *>(argv));
        ::_exit(127);
    }
    if (logFd >= 0)
        ::close(logFd);
    pid_ = child;

    // Mounted once the mount point lies on another device than its folder.
    const dev_t below = deviceOf(folder);
    QDeadlineTimer deadline(kMountMilliseconds);
    while (true) {
        const dev_t now = deviceOf(point);
        // Zero is a failed stat, not a device, so it must not pass for a mount.
        if (now != 0 && now != below)
            return true;
        int status = 0;
        // Two ways to fail: fusefat ended early, or it is still running at the deadline without a
        // mount.
        if (::waitpid(child, &status, WNOHANG) == child || deadline.hasExpired()) {
            pid_ = -1;
            ::kill(child, SIGKILL);
            // A child already collected by the waitpid above gives ECHILD here, which reap()
            // accepts at once.
            reap(child, kToolMilliseconds);
            QFile log(log_);
            *error = u"fusefat did not mount the card: "_s
                + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
            return false;
        }
        QThread::msleep(2);
    }
}

bool FatCard::unmount(QString *error)
{
    const pid_t pid = pid_.load();
    // Nothing mounted counts as success, so a repeated call is harmless.
    if (pid <= 0)
        return true;
    // On failure, for example while a file on the card is open, pid_ stays set: the card still
    // counts as mounted and the call can be repeated.
    if (::umount2(QFile::encodeName(mountPoint_).constData(), 0) != 0) {
        *error = u"umount "_s + mountPoint_ + u": "_s + errnoText(errno);
        return false;
    }
    // fusefat writes what it holds and ends once the kernel lets go of the mount.
    pid_ = -1;
    if (!reap(pid, kToolMilliseconds)) {
        ::kill(pid, SIGKILL);
        reap(pid, kToolMilliseconds);
        *error = u"fusefat did not end after the unmount"_s;
        return false;
    }
    return true;
}

void FatCard::pull()
{
    // The exchange hands the process id to one caller only, so two threads pulling at once cannot
    // both kill and reap it.
    const pid_t pid = pid_.exchange(-1);
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    // Reaped before the next operation runs, so that operation meets the dead mount.
    reap(pid, kToolMilliseconds);
    deadMount_ = true;
}

void FatCard::clearDeadMount()
{
    // Clearing the flag in the same step lets one caller detach the mount; other calls return
    // without touching the mount point.
    if (!deadMount_.exchange(false))
        return;
    ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
}

// Works on a copy of the image in memory and writes it back only after every name in path was
// found, so a refused or missing name leaves the file unchanged.
bool FatCard::keepShortNamesOnly(const QStringList &path, QString *error)
{
    QFile file(image_);
    if (mounted() || !file.open(QIODevice::ReadWrite)) {
        *error = u"the image cannot be changed now"_s;
        return false;
    }
    QByteArray image = file.readAll();
    // FAT stores its numbers with the low byte first.
    const auto u16 = [&image](qsizetype at) { return quint16(quint8(image[at]) | (quint8(image[at + 1]) << 8)); };
    const qsizetype sectorBytes = u16(11);
    const qsizetype clusterBytes = sectorBytes * quint8(image[13]);
    // The root folder follows the reserved sectors and all FAT copies. With 1 reserved sector, 2
    // FATs of 32 sectors and 512-byte sectors it starts at (1 + 2 * 32) * 512 = 33280.
    const qsizetype rootStart = (u16(14) + quint8(image[16]) * u16(22)) * sectorBytes;
    const qsizetype rootBytes = u16(17) * 32;
    // FAT32 leaves both fields zero: its FAT size is stored elsewhere and its root is an ordinary
    // cluster chain.
    if (u16(22) == 0 || rootBytes == 0) {
        *error = u"only FAT16 images are supported"_s;
        return false;
    }
    qsizetype folderStart = rootStart;
    qsizetype folderBytes = rootBytes;
    for (const QString &name : path) {
        const auto shortName = shortNameOf(name);
        if (!shortName) {
            *error = name + u" has no plain 8.3 form"_s;
            return false;
        }
        // Long-name pieces come before their short entry, the last piece first.
        QList<qsizetype> pieces;
        qsizetype found = -1;
        // Entries are 32 bytes each, and a first byte of zero marks the end of the used ones.
        for (qsizetype entry = folderStart; entry < folderStart + folderBytes && image[entry] != 0; entry += 32) {
            // A deleted entry breaks the run, so pieces collected before it must not be joined to
            // a later name.
            if (quint8(image[entry]) == 0xe5) {
                pieces.clear();
                continue;
            }
            // Attribute value 0x0f marks a long-name piece.
            if (quint8(image[entry + 11]) == 0x0f) {
                pieces.append(entry);
                continue;
            }
            QString longName;
            for (auto piece = pieces.crbegin(); piece != pieces.crend(); ++piece)
                longName += longNameAt(image, *piece);
            // The comparison is exact, including case. An entry without pieces gives an empty long
            // name and does not match, so a name already reduced to 8.3 is reported as not found.
            if (longName == name) {
                found = entry;
                break;
            }
            pieces.clear();
        }
        if (found < 0) {
            *error = u"no entry "_s + name + u" with a long name"_s;
            return false;
        }
        // Pieces are marked deleted rather than removed, so no other entry moves.
        for (qsizetype piece : pieces)
            image[piece] = char(0xe5);
        image.replace(found, 11, shortName->first);
        // Byte 12 holds the case flags from shortNameOf().
        image[found + 12] = char(shortName->second);
        // A folder met on the way: its entries are in its first cluster, which is all
        // a test folder needs.
        const qsizetype dataStart = rootStart + rootBytes;
        // Cluster numbers start at 2, so with 2048-byte clusters a folder in cluster 5 begins (5 -
        // 2) * 2048 = 6144 bytes into the data area.
        folderStart = dataStart + (u16(found + 26) - 2) * clusterBytes;
        folderBytes = clusterBytes;
    }
    // Every change keeps the length, so the write covers the old image exactly.
    if (!file.seek(0) || file.write(image) != image.size()) {
        *error = u"cannot write the image"_s;
        return false;
    }
    return true;
}

Check FatCard::fsck(bool repair) const
{
    // A timeout or crash comes back as -1, so clean() is false for it as well.
    return runTool(u"fsck.fat"_s, {repair ? u"-a"_s : u"-n"_s, image_});
}

} // namespace fatcard
