#pragma once

#include "device/WindowsCE.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <map>
#include <vector>

namespace device {

// A device whose file system is a local folder: the mount point of the device or
// of its storage card, or a simulated device. The device root "\" is that folder;
// "\A\B" is A/B below it. Nothing outside the folder can be reached: names are
// checked (DevicePath.h) and every step below the folder refuses symbolic links.
class FolderDevice : public WindowsCE {
public:
    using Sleep = std::function<void(int milliseconds)>;
    using Locate = std::function<QString()>;

    // The device folder is looked up by locate at every connection start and while
    // the start waits; an empty text means no device (yet). sleep waits between looks.
    explicit FolderDevice(Locate locate, Sleep sleep = {});
    // A device held by a known folder.
    explicit FolderDevice(const QString &rootFolder, Sleep sleep = {});
    ~FolderDevice() override;

    FolderDevice(const FolderDevice &) = delete;
    FolderDevice &operator=(const FolderDevice &) = delete;

    // Of the given volume roots, the first that holds DUVIRA at its top or one
    // folder below; empty when none does.
    static QString chooseDeviceRoot(const QStringList &volumeRoots);
    static QStringList removableVolumeRoots();
    // The device's last-error code for an operating-system errno.
    static quint32 errorFromErrno(int error);

    QString rootFolder() const { return root_; }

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
    struct Entry {
        QString name;
        bool folder = false;
    };
    struct Listing {
        std::vector<Entry> entries;
        size_t next = 0;
    };
    struct Place;
    struct OpenFile {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        // Bytes written since the device was last asked whether it answers.
        quint64 writtenSinceCheck = 0;
        bool checked = false;
    };

    bool locate();
    bool answers() const;
    qint32 fail(quint32 error);
    // The open folder that holds the last name of path, and that name.
    bool resolveParent(const QString &path, Place &place);
    // The open folder named by path (the root for "\").
    int openFolder(const QString &path);
    int openFolderNames(const QStringList &names);
    static void fill(const Entry &entry, CeFindData &data);
    // True when the name in place is a file this device holds open.
    bool heldOpen(const Place &place) const;

    Locate locate_;
    Sleep sleep_;
    QString root_;
    QByteArray rootNative_;
    QByteArray rootProbe_;
    std::map<CeHandle, OpenFile> files_;
    std::map<CeHandle, Listing> listings_;
    CeHandle nextHandle_ = 1;
    quint32 lastError_ = CeError::Success;
};

} // namespace device
