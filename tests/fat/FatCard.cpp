#include "FatCard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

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
    if (!process.waitForFinished(kToolMilliseconds)) {
        process.kill();
        process.waitForFinished();
        result.output = name + u" did not finish: "_s + process.errorString();
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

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
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

} // namespace

bool enterPrivateMountNamespace()
{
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
        if (now != 0 && now != below)
            return true;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child || deadline.hasExpired()) {
            pid_ = -1;
            ::kill(child, SIGKILL);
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
    if (pid <= 0)
        return true;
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
    if (!deadMount_.exchange(false))
        return;
    ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
}

Check FatCard::fsck(bool repair) const
{
    return runTool(u"fsck.fat"_s, {repair ? u"-a"_s : u"-n"_s, image_});
}

} // namespace fatcard
