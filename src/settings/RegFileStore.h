#pragma once

#include "basRegistry.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace basRegistry {

class RegFile;

// The store in one REGEDIT4 file, so a person can read it, back it up or import it
// into a real registry. Every operation reads the file anew. Every change takes an
// advisory lock (flock on "<file>.lock"), reads the file, writes the new text to
// "<file>.new", flushes it to the disk and renames it over the file: a crash at any
// moment leaves the old or the new file. A file that does not parse reads as
// empty and, before the first change, is kept aside as "<file>.unreadable-<time>".
// A store that cannot be written (a file or folder without write permission, for
// its owner too) takes no change, silently; lastChangeFailure tells why. Something
// other than a regular file at the path (a FIFO, a device node) reads as an
// unreadable store, without blocking, and is never replaced.
class RegFileStore : public Store {
public:
    explicit RegFileStore(QString path = defaultPath());

    // $XDG_CONFIG_HOME/corvane-ride/registry.reg, ~/.config/... when that is unset.
    static QString defaultPath();
    const QString &path() const { return path_; }

    bool keyExists(Root root, const QByteArray &keyPath) override;
    Value queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName) override;
    void setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value) override;
    void createKey(Root root, const QByteArray &keyPath) override;
    bool deleteKey(Root root, const QByteArray &parentPath, const QByteArray &subkeyName) override;

    // A batch reads the file once and works on it in memory: reads see every change
    // made so far, and the outermost endBatch replays the changes onto the file as
    // it is then, in one atomic replacement. A list of 200 values costs one write,
    // and a crash in the middle leaves the file as it was before the batch.
    void beginBatch() override;
    void endBatch() override;

    void setValueAtOnce(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value) override;
    Value queryStoredValue(Root root, const QByteArray &keyPath, const QByteArray &valueName) override;
    QString location() const override { return path_; }
    std::optional<base::Failure> lastChangeFailure() const override { return lastFailure_; }

private:
    using Change = std::function<bool(RegFile &)>;

    // Reads and parses the file; a missing or empty file is an empty store.
    std::optional<RegFile> load() const;
    // Applies change under the lock and commits the result; change answers whether it
    // changed anything. Answers whether a change was committed. In a batch the
    // change is applied in memory and kept for the end of the batch.
    bool modify(const Change &change);
    bool commit(const Change &change);
    // Keeps the failure of a change that did not reach the file (errno; 0 for a path
    // that holds no regular file) and answers false.
    bool failed(int error);

    QString path_;
    int batchDepth_ = 0;
    // The store as the batch sees it; empty when the file could not be read at the
    // start of the batch, and the operations then go to the file one by one.
    std::shared_ptr<RegFile> batchFile_;
    std::vector<Change> batchChanges_;
    std::optional<base::Failure> lastFailure_;
};

} // namespace basRegistry
