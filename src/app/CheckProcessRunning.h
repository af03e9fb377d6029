#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <sys/types.h>

// The start of the program and its single-instance guard.
namespace CheckProcessRunning {

// The program's file name as the guard compares it, without regard to letter case.
inline constexpr char kProgramFileName[] = "CorvanePlusMobileGolf.exe";

// A process name matches when it holds the leading part of the program file name
// that is as long as the name (all of it for longer names); an empty name never
// matches. The kernel cuts process names to 15 characters, which this accepts.
bool matchesProgramName(QByteArrayView processName);

// The executable names of the running processes.
QList<QByteArray> runningProcessNames();

// Decides from the process list whether this copy may start: it may unless another
// copy runs. Two copies that start at the same moment see each other; the instance
// lock, which only one copy can hold, decides which of them starts.
bool mayStart(const QList<QByteArray> &processNames, bool holdsInstanceLock);

// Takes the instance lock for the life of the process; false when another copy holds
// it, and when its folder is a link, belongs to another user or may be written by
// others (then the process list alone decides). A missing folder is made private.
bool takeInstanceLock(const QString &lockPath);
// The folder of the user's instance lock: runtimeRoot/UID/corvane-ride when
// runtimeRoot/UID is a folder of the user that only the user may enter (the login
// manager's), else homeFolder/.cache/corvane-ride; empty without either.
QString instanceLockFolder(uid_t uid, const QString &runtimeRoot, const QString &homeFolder);
// The lock of every copy of this user, whatever the environment: by the user id and
// the home folder of the password database.
QString defaultInstanceLockPath();

} // namespace CheckProcessRunning
