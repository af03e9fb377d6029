#include "CheckProcessRunning.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CheckProcessRunning {

using namespace Qt::Literals::StringLiterals;

bool matchesProgramName(QByteArrayView processName)
{
    const qsizetype nul = processName.indexOf('\0');
    const QByteArrayView name = nul < 0 ? processName : processName.first(nul);
    if (name.isEmpty())
        return false;
    const QByteArrayView programName(kProgramFileName);
    const QByteArray leadingPart = programName.first(qMin(name.size(), programName.size())).toByteArray().toUpper();
    return name.toByteArray().toUpper().contains(leadingPart);
}

QList<QByteArray> runningProcessNames()
{
    QList<QByteArray> names;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile comm(u"/proc/"_s + entry + u"/comm"_s);
        if (!comm.open(QIODevice::ReadOnly))
            continue; // the process ended meanwhile
        QByteArray name = comm.readAll();
        if (name.endsWith('\n'))
            name.chop(1);
        names.append(name);
    }
    return names;
}

bool mayStart(const QList<QByteArray> &processNames, bool holdsInstanceLock)
{
    int matches = 0;
    for (const QByteArray &name : processNames) {
        if (matchesProgramName(name) && ++matches > 1)
            return holdsInstanceLock;
    }
    return true;
}

namespace {

// Makes the folders of path that are missing, each private to the user.
bool makePrivateFolders(const QByteArray &path)
{
    struct stat info { };
    if (::lstat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makePrivateFolders(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// A folder where nobody but the user can add, remove or replace the lock file.
bool isOwnFolder(const struct stat &info, uid_t uid, mode_t forbiddenBits)
{
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & forbiddenBits) == 0;
}

} // namespace

bool takeInstanceLock(const QString &lockPath)
{
    if (lockPath.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(lockPath);
    const qsizetype slash = native.lastIndexOf('/');
    if (slash <= 0 || !makePrivateFolders(native.left(slash)))
        return false;
    // The folder as opened is the folder checked: a link, a folder of another user or
    // one that others may write in could let another user take the lock first.
    const int folder = ::open(native.left(slash).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat info { };
    const uid_t uid = ::geteuid();
    if (::fstat(folder, &info) != 0 || !isOwnFolder(info, uid, S_IWGRP | S_IWOTH)) {
        ::close(folder);
        return false;
    }
    // Kept open for the life of the process: the kernel releases the lock at its end,
    // however it ends.
    const int fd = ::openat(folder, native.mid(slash + 1).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    ::close(folder);
    if (fd < 0)
        return false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid
        || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

QString instanceLockFolder(uid_t uid, const QString &runtimeRoot, const QString &homeFolder)
{
    // The login manager's private folder of the user, while it has a session; it is
    // the same for a desktop session and a terminal without XDG_RUNTIME_DIR.
    const QString runtime = runtimeRoot + u'/' + QString::number(uid);
    struct stat info { };
    if (::lstat(QFile::encodeName(runtime).constData(), &info) == 0 && isOwnFolder(info, uid, 0077))
        return runtime + u"/corvane-ride"_s;
    if (homeFolder.isEmpty())
        return {};
    return homeFolder + u"/.cache/corvane-ride"_s;
}

QString defaultInstanceLockPath()
{
    // By the user id and the home folder of the password database, never by the
    // environment, so every copy of the user finds the same lock.
    const uid_t uid = ::geteuid();
    const struct passwd *user = ::getpwuid(uid);
    const QString home = user && user->pw_dir && user->pw_dir[0] == '/' ? QFile::decodeName(user->pw_dir) : QString();
    const QString folder = instanceLockFolder(uid, u"/run/user"_s, home);
    return folder.isEmpty() ? QString() : folder + u"/instance.lock"_s;
}

} // namespace CheckProcessRunning
