#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "device/ContentChecksum.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace device {

// Connection, serial number, file transfer and information file of the device,
// over the remote-access operations.
class DeviceLink {
public:
    DeviceLink(WindowsCE &ce, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
               base::StatusLabel &status, base::Progress &progress);

    // How long ConnectDevice waits for the connection.
    static constexpr quint32 kConnectWaitMilliseconds = 30000;
    // A device file read as text stops here: a serial file is a few bytes, and a
    // broken or hostile device must not make the program hold gigabytes.
    static constexpr qint64 kTextFileLimit = 64 * 1024;
    static constexpr quint32 kBlockSize = 2048;

    // Milliseconds of a monotonic clock, and a short rest between the turns of Pause.
    void setClock(std::function<qint64()> now, std::function<void(int)> rest = {});
    // The local date that golf.inf carries.
    void setToday(std::function<QDate()> today);

    bool ConnectDevice();
    QString GetDeviceVersion();
    bool IsDeviceConnected();
    // Modes: 1 read, 2 write, 3 read and write, any other no access.
    CeHandle OpenDeviceFile(const QString &path, qint16 mode, bool create, quint32 attributes);
    // The whole content of a device file (at most kTextFileLimit bytes), or empty
    // when it cannot be opened. Throws base::Failure when a read fails.
    QByteArray ReadDeviceFile(const QString &path);
    // Walks the device depth first from folder for DUVIRA\serial.inf.
    void FindSerialFile(const QString &folder);
    static QString FindDataName(const char16_t (&name)[260]);
    // Finds DUVIRA\serial.inf, reads the serial number and shows it.
    void ReadDeviceSerial();
    void Pause(int milliseconds);

    // Copies a local file into a new device file and makes it durable there (flushed,
    // closed without complaint); a failed copy leaves no file behind. The writes run
    // off the window's thread while the window takes turns.
    bool CopyFileToDevice(const QString &localSource, const QString &devicePath);

    // 32 lowercase hex digits of the MD5 of the file's bytes followed by text.
    // Throws base::Failure when the file cannot be read.
    QByteArray MD5FileAndText(const QString &path, const QByteArray &text);
    // "1.YY.M.D" of a date.
    static QByteArray infoVersionValue(const QDate &date);
    // The bytes of golf.inf.
    static QByteArray infoFileContent(const QDate &date, const QByteArray &digest);

    // The course-database step of a download run: golf.db from the cleaned
    // response and golf.inf, replaced on the device as a pair. Every failure is
    // shown in a message box and sets blnProceed to false, a device that does not
    // answer included. Throws base::Failure when there is no application folder.
    void installCourseDatabase(const QString &cleanedPath);
    // Finishes or undoes what an interrupted installCourseDatabase left in
    // strDeviceDbFolder. Throws base::Failure when the device fails; then nothing
    // has been deleted that was not shown to be absent or wrong.
    void recoverInterruptedUpdate();

    // Names in strDeviceDbFolder, each after its own "\".
    static constexpr char16_t kDatabaseName[] = u"\\golf.db";
    static constexpr char16_t kInfoName[] = u"\\golf.inf";
    static constexpr char16_t kStagedDatabaseName[] = u"\\golf.db.new";
    static constexpr char16_t kStagedInfoName[] = u"\\golf.inf.new";
    static constexpr char16_t kOldDatabaseName[] = u"\\golf.db.old";
    static constexpr char16_t kOldInfoName[] = u"\\golf.inf.old";

private:
    struct PairPaths;

    bool makeDeviceDbFolder();
    bool copyToDevice(const QString &source, const QString &devicePath, QByteArray *sentDigest);
    QByteArray writeDeviceFile(QFile &file, qint64 length, const QString &devicePath, std::atomic<qint64> &sent,
                               const std::atomic<bool> &stop);
    // Copies durably and reads the copy back: it must hold the bytes whose checksum
    // is expected, or without one, the bytes sent.
    bool stageOnDevice(const QString &source, const QString &devicePath, std::optional<quint64> expected);
    // MD5FileAndText that also takes the checksum of the bytes it digests.
    QByteArray fileDigest(const QString &path, const QByteArray &text, ContentChecksum *checksum);
    // Reads a device file to its end in large blocks, giving a turn after each.
    void readDeviceFileBlocks(const QString &path, const std::function<void(QByteArrayView)> &consume);
    quint64 deviceFileChecksum(const QString &path);
    QByteArray deviceFileDigest(const QString &path, const QByteArray &text);
    bool deviceFileExists(const QString &path);
    void removeDeviceFile(const QString &path);
    void moveDeviceFile(const QString &from, const QString &to);
    // False when from does not exist.
    bool moveDeviceFileIfPresent(const QString &from, const QString &to);
    void flushDeviceFolder(const QString &folder);
    // The content of a small device file; nullopt only when the device says it
    // does not exist. Throws base::Failure for every other failure.
    std::optional<QByteArray> readDeviceFileStrictly(const QString &path);
    // golf.inf at infoPath carries the digest of databasePath + serial.
    bool pairMatches(const QString &infoPath, const QString &databasePath);
    void swapInStagedPair(const PairPaths &paths);
    void undoSwap(const PairPaths &paths, bool infoAside, bool databaseAside);
    void completeStagedPair(const PairPaths &paths, bool databaseStaged);
    void restoreOldPair(const PairPaths &paths);
    // Throws base::Failure with the file's error.
    void writeStagingFile(const QString &stagingPath, const QByteArray &content);
    base::Failure lastDeviceFailure(quint32 fallback);
    void showCopyFailure(const base::Failure &failure);
    // A failure of a file on this computer, as the download shows local failures.
    void showLocalFailure(const base::Failure &failure);
    QDate today() const;

    WindowsCE &ce_;
    base::Session &session_;
    base::Turn turn_;
    base::MessageBoxes &messages_;
    base::StatusLabel &status_;
    base::Progress &progress_;
    std::function<qint64()> now_;
    std::function<void(int)> rest_;
    std::function<QDate()> today_;
};

} // namespace device
