#pragma once

#include "device/HandheldWriter.h"

#include <QByteArray>

#include <sys/types.h>

// The writer's claim on a handheld that is a folder of this PC (a card in a reader, a
// mounted handheld): an exclusive flock on the handheld's application folder itself.
//
// Why on the handheld's own folder, not on a lock file on the PC: the lock belongs to
// the folder's inode, so every path to the card (its mount point, a folder above it,
// a bind mount) and every user of the PC meets the same lock; the kernel drops it
// when the holder's process ends, kill -9 included, so no stale lock is left; and
// nothing is written, neither on the card nor on the PC. vfat and FUSE file systems
// (fusefat) without locks of their own keep flock locks in the kernel, which is all
// that processes on one PC need.
namespace device::folderlock {

// Takes an exclusive flock on the open folder without waiting; the lease owns the
// descriptor from then on. Held: who has it, from the kernel's table of locks.
WriterClaim claim(int folderFd);

// The process that holds a flock on the file (device, inode), read from a table in
// the form of /proc/locks; pid 0 when none is listed.
qint64 flockHolderPid(const QByteArray &locksTable, dev_t device, ino_t inode);

// The program and user of a process of this PC, as far as /proc tells them.
WriterHolder describeProcess(qint64 pid);

} // namespace device::folderlock
