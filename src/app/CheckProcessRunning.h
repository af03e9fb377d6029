#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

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

// Takes the instance lock for the life of the process; false when another copy holds it.
bool takeInstanceLock(const QString &lockPath);
QString defaultInstanceLockPath();

} // namespace CheckProcessRunning
