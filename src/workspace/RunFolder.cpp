#include "RunFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workspace {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kOwnerFile[] = "/.owner";

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A process of this PID exists: it may belong to another user (EPERM).
bool processLives(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The folder's owner holds its lock; false when the lock is free or there is none.
// A free lock is taken and kept in `taken` while the folder is removed.
bool lockHeld(const QString &folder, int &taken)
{
    taken = ::open(native(folder + QLatin1StringView(kOwnerFile)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (taken < 0)
        return errno != ENOENT;
    if (::flock(taken, LOCK_EX | LOCK_NB) == 0)
        return false;
    ::close(taken);
    taken = -1;
    return true;
}

bool isOwnFolder(const QString &path)
{
    struct stat status { };
    return ::lstat(native(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

} // namespace

RunFolder::RunFolder(QString path, int lock)
    : path_(std::move(path))
    , lock_(lock)
{
}

RunFolder::~RunFolder()
{
    QDir(path_).removeRecursively();
    ::close(lock_);
}

std::unique_ptr<RunFolder> RunFolder::create(const QString &root, const QString &prefix, QString *error)
{
    QDir().mkpath(root);
    QByteArray pattern = native(QDir(root).filePath(prefix + u'-' + QString::number(::getpid()) + u"-XXXXXX"_s));
    if (!::mkdtemp(pattern.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    const QString path = QFile::decodeName(pattern);
    const int lock = ::open((pattern + kOwnerFile).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    // Nobody else has a reason to hold the lock of a folder this new: never wait for it.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (lock >= 0)
            ::close(lock);
        QDir(path).removeRecursively();
        return nullptr;
    }
    return std::unique_ptr<RunFolder>(new RunFolder(path, lock));
}

QStringList removeEndedRunFolders(const QString &root, const QString &prefix)
{
    const QRegularExpression runName(u"^"_s + QRegularExpression::escape(prefix) + u"-(\\d{1,10})-[A-Za-z0-9]{6}$"_s);
    QStringList removed;
    const QDir folder(root);
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = runName.match(name);
        const QString path = folder.filePath(name);
        if (!match.hasMatch() || !isOwnFolder(path) || processLives(match.captured(1).toLongLong()))
            continue;
        int taken = -1;
        if (lockHeld(path, taken))
            continue;
        if (QDir(path).removeRecursively())
            removed.append(path);
        if (taken >= 0)
            ::close(taken);
    }
    return removed;
}

} // namespace workspace
