#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace emulator {

// What the handheld tells of one entry of its file system. Times count 100 ns since
// 1601-01-01, as the handheld's records carry them.
struct EntryFacts {
    bool folder = false;
    quint64 size = 0;
    quint64 creationTime = 0;
    quint64 lastAccessTime = 0;
    quint64 lastWriteTime = 0;
    quint32 oid = 0;

    // As a handheld shows them: a folder, or a file with its archive bit.
    quint32 attributes() const;
};

// The emulated handheld's file system below its folder, for what a handheld does
// that the folder device does not: the facts of one entry, emptying a file, removing
// a folder. Device paths follow the folder device's rules, and no step below the
// folder follows a symbolic link. Failures give the handheld's last-error code.
class HandheldFiles {
public:
    explicit HandheldFiles(const QString &root);

    std::optional<EntryFacts> facts(const QString &devicePath, quint32 &error) const;
    bool truncate(const QString &devicePath, quint32 &error) const;
    bool removeFolder(const QString &devicePath, quint32 &error) const;

private:
    // The open folder that holds the last name of the path, and that name; -1 with
    // the error otherwise, and for the root, which has no name.
    int openParent(const QString &devicePath, QByteArray &name, quint32 &error) const;

    QByteArray root_;
};

} // namespace emulator
