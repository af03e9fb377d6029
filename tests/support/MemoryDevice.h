#pragma once

#include "device/WindowsCE.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace device {

// A device held in memory, for tests, with faults on demand. Entries are listed in
// the order they were made. Every operation but CeGetLastError counts as one round
// trip; a device that has gone away fails every later one and stops answering.
class MemoryDevice : public WindowsCE {
public:
    enum class Start { Connects, InitFails, NeverSignals, ResultFails };

    MemoryDevice();
    ~MemoryDevice() override;

    // Setting up and looking at the device's files (not counted as operations).
    void addFolder(const QString &path);
    void addFile(const QString &path, const QByteArray &content);
    std::optional<QByteArray> file(const QString &path) const;
    bool exists(const QString &path) const;
    // The names in a folder, in listing order.
    QStringList names(const QString &folder) const;
    qint64 usedBytes() const;

    // Faults.
    Start start = Start::Connects;
    quint32 majorVersion = 5;
    quint32 minorVersion = 1;
    quint32 buildNumber = 1700;
    // Every create of a new file is refused with this code; existing files open.
    std::optional<quint32> createError;
    // Writes are refused: nothing written, a count of 0.
    bool refuseWrites = false;
    // Each write takes at most this many bytes and still reports success.
    std::optional<quint32> writeLimit;
    // Writes store the first byte of each block altered and still report success.
    bool corruptWrites = false;
    // Reads fail.
    bool failReads = false;
    // Files that another program holds open without sharing, as the navigation
    // software holds golf.db: opening them to read or write, deleting and renaming
    // them fail with a sharing violation; asking whether they exist works.
    QStringList heldOpen;
    // After this many operations the device is gone.
    std::optional<qint64> goneAfter;
    // The device is full once its files hold this many bytes.
    std::optional<qint64> capacity;
    // The device tells the room left below its capacity (CeGetDiskFreeSpaceEx counts
    // as an operation then); otherwise it cannot tell, as a handheld whose link has
    // no such call.
    bool tellsFreeSpace = false;
    // The device answers again (the cable is back); the operation count goes on.
    void reattach() { goneAfter.reset(); }

    // What happened.
    qint64 operations() const { return operations_; }
    QStringList log;
    std::vector<quint32> writeSizes;
    quint32 lastWaitMilliseconds = 0;
    int openHandles() const { return int(files_.size() + listings_.size()); }

    qint32 CeRapiInitEx(CeRapiInitRecord &init) override;
    qint32 CeRapiUninit() override;
    quint32 WaitForSingleObject(CeHandle event, quint32 milliseconds) override;
    qint32 CeGetVersionEx(CeOsVersionInfo &info) override;
    CeHandle CeFindFirstFile(const QString &pattern, CeFindData &data) override;
    qint32 CeFindNextFile(CeHandle listing, CeFindData &data) override;
    qint32 CeFindClose(CeHandle listing) override;
    CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) override;
    qint32 CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read) override;
    qint32 CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written) override;
    quint32 CeGetFileSize(CeHandle file, quint32 &sizeHigh) override;
    qint32 CeFlushFileBuffers(CeHandle file) override;
    qint32 CeCloseHandle(CeHandle handle) override;
    qint32 CeDeleteFile(const QString &path) override;
    qint32 CeMoveFile(const QString &from, const QString &to) override;
    qint32 CeCreateDirectory(const QString &path) override;
    qint32 CeFlushFolder(const QString &path) override;
    qint32 CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                quint64 &totalFree) override;
    quint32 CeGetLastError() override { return lastError_; }

private:
    struct Node {
        QString name;
        bool folder = false;
        QByteArray data;
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        Node *child(const QString &childName) const;
    };
    struct OpenFile {
        Node *node = nullptr;
        qint64 position = 0;
        bool writes = false;
        bool reads = false;
    };
    struct Listing {
        std::vector<std::pair<QString, bool>> entries;
        size_t next = 0;
    };

    bool step(const QString &what);
    qint32 fail(quint32 error);
    Node *find(const QString &path, quint32 &error) const;
    Node *parentOf(const QString &path, QString &name, quint32 &error) const;
    Node *makeFolders(const QString &path);
    bool isOpen(const Node *node) const;
    bool isHeldOpen(const Node *node) const;
    static void fill(const std::pair<QString, bool> &entry, CeFindData &data);

    Node root_;
    std::map<CeHandle, OpenFile> files_;
    std::map<CeHandle, Listing> listings_;
    CeHandle nextHandle_ = 0x100;
    qint64 operations_ = 0;
    quint32 lastError_ = CeError::Success;
    bool started_ = false;
};

} // namespace device
