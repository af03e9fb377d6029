#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A folder of one run of a program below the temporary folder, which the run owns
// for as long as it lives: "PREFIX-PID-XXXXXX", holding the lock file ".owner" that
// the run keeps locked (flock) to its end. A run that is killed leaves its folder;
// the next run removes it once both marks of its owner are gone: no live process
// has the PID of its name, and nobody holds its lock. A live owner keeps its PID
// alive and, in every PID namespace, its lock: its folder is never taken.
namespace workspace {

class RunFolder {
public:
    // A new folder in root (made when missing); null with `error` set when none
    // can be made.
    static std::unique_ptr<RunFolder> create(const QString &root, const QString &prefix, QString *error);
    // Removes the folder and all it holds.
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // Without a closing "/".
    const QString &path() const { return path_; }

private:
    RunFolder(QString path, int lock);

    QString path_;
    int lock_;
};

// Removes every folder in root that a run of `prefix` left when it was killed, and
// answers their paths. Folders of live runs, folders of other names, links and what
// belongs to another user stay.
QStringList removeEndedRunFolders(const QString &root, const QString &prefix);

} // namespace workspace
