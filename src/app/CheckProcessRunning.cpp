#include "CheckProcessRunning.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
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

bool takeInstanceLock(const QString &lockPath)
{
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    // Kept open for the life of the process: the kernel releases the lock at its end,
    // however it ends.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

QString defaultInstanceLockPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir(runtime).exists()) {
        runtime = qEnvironmentVariable("XDG_CACHE_HOME");
        if (runtime.isEmpty())
            runtime = QDir::homePath() + u"/.cache"_s;
    }
    return runtime + u"/corvane-ride/instance.lock"_s;
}

} // namespace CheckProcessRunning
