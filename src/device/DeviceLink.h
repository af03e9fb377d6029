#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "device/ContentChecksum.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"
#include "device/WindowsCE.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace device {

// What a Connect found out: whether a handheld answers, its folders and serial
// number, and what the owner was shown on the way.
struct ConnectResult {
    enum class Outcome {
        NoAnswer, // no device answers; nothing was shown
        NoSerial, // the device answers, but serial.inf was not found, was empty or could not be read
        Ready, // the serial number is read: the device can be updated
    };
    Outcome outcome = Outcome::NoAnswer;
    QByteArray serialNumber;
    QString appFolder;
    QString dbFolder;
    // A failed read of serial.inf, with the device's error.
    std::optional<base::Failure> failure;
    // The texts of the message boxes shown, in their order.
    QStringList messages;

    bool ready() const { return outcome == Outcome::Ready; }
};

class BackupBeforeUpdate;

// What the course-database step did to the device.
struct InstallResult {
    // The new pair is on the device, each file read back and found whole, and every
    // step went through. A step that failed after the new golf.inf was in place (the
    // folder's flush, the removal of the old files) leaves this false, as the owner
    // is told; pairState then says what the device holds.
    bool written = false;
    // The pair on the device after the step; nullopt when the device could not be
    // asked (it did not answer, or failed while its pair was read).
    std::optional<InstalledPair::State> pairState;
    // golf.inf as written; empty unless written.
    InfoFile info;
    // What kept the pair from being written, with its number and text.
    std::optional<base::Failure> failure;
    // The texts of the message boxes shown, in their order.
    QStringList messages;
    // The copy of the device's pair kept on this PC before the step, or empty.
    QString backupCopy;
};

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
    // Finds DUVIRA\serial.inf, reads the serial number and shows it, then pauses for
    // as long as the caller wants it to be read (giving turns meanwhile).
    ConnectResult ReadDeviceSerial(int pauseMilliseconds);
    void Pause(int milliseconds);

    // The Connect step: starts the connection and, when a device answers, reads its
    // serial number afresh (ReadDeviceSerial with the given pause). One rule says
    // whether the device is ready, for the window and the command line alike.
    ConnectResult connectHandheld(int pauseMilliseconds);

    // 32 lowercase hex digits of the MD5 of the file's bytes followed by text.
    // Throws base::Failure when the file cannot be read.
    QByteArray MD5FileAndText(const QString &path, const QByteArray &text);

    // The course-database step of a download run: the device's pair kept in the
    // backups first (when backup is given), then golf.db from the cleaned response
    // and golf.inf, replaced on the device as a pair. Every failure sets blnProceed to
    // false and is shown in a message box, a device that does not answer included;
    // only a missing application folder is not shown (Connect never lets it happen).
    InstallResult installCourseDatabase(const QString &cleanedPath, BackupBeforeUpdate *backup = nullptr);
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

    bool writePair(const QString &cleanedPath, BackupBeforeUpdate *backup, InstallResult &result);
    // After a step that failed, the device alone can tell which pair it holds.
    std::optional<InstalledPair::State> pairStateAfterFailure();
    bool makeDeviceDbFolder();
    // Copies a local file into a new device file and makes it durable there (flushed,
    // closed without complaint); a failed copy leaves no file behind. The writes run
    // off the window's thread while the window takes turns.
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
    // Every message box of the link goes through here, so that a step can tell what
    // it showed.
    void showMessage(const QString &text, const QString &title, base::MessageIcon icon);
    void showCopyFailure(const base::Failure &failure);
    // The first failure of a running install is its cause.
    void noteFailure(const base::Failure &failure);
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
    // While a step runs, the texts of the message boxes it shows.
    QStringList *shownTexts_ = nullptr;
    // The install under way, to note its failure in.
    InstallResult *installing_ = nullptr;
};

} // namespace device
