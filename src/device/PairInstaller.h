#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"

#include <QDate>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace device {

class StreamedCopy;

// Where an install of a pair stopped.
enum class InstallStep {
    None,
    // The device's pair could not be kept on this PC first.
    Backup,
    // The device did not answer when the step began.
    NoAnswer,
    // No serial file was found, so there is no folder to put the pair in.
    NoAppFolder,
    // Another program writes to the handheld; nothing was touched.
    Busy,
    // What an interrupted update left could be neither finished nor undone.
    Recovery,
    // The course database or the staging file of golf.inf on this PC.
    LocalFile,
    // The DB folder could not be made on the device.
    Folder,
    // The device refused to create a staged file; the number is its error code.
    Create,
    // A staged file could not be written, made durable or read back whole.
    Copy,
    // The staged pair could not be renamed into place.
    Swap,
};

// What the install of a pair did to the device.
struct InstallOutcome {
    // The new pair is on the device, each file read back and found whole, and the
    // new golf.inf, the commit record, in place. What is tidied up after the commit
    // (the folder's flush, the removal of the old files) does not change it: what is
    // left over the next update removes.
    bool written = false;
    // The pair on the device after the step: Whole once written. After a failure it
    // is unknown until pairStateAfterFailure has asked the device.
    std::optional<InstalledPair::State> pairState;
    // golf.inf as written; empty unless written.
    InfoFile info;
    // What kept the pair from being written, and at which step.
    std::optional<base::Failure> failure;
    InstallStep failedStep = InstallStep::None;
    // Busy: who writes to the handheld.
    std::optional<WriterHolder> heldBy;
    // The copy of the device's pair kept on this PC before the step, or empty.
    QString backupCopy;
};

// An update that was interrupted while it swapped the pairs: neither pair stands
// under the names golf.db and golf.inf, both lie under their staged and old names,
// and the next update finishes or undoes it.
struct InterruptedUpdate {
    enum class Kept {
        // golf.inf.new vouches for the new golf.db: the new pair is put in place.
        NewPair,
        // The new pair is not whole: the old one gets its names back.
        OldPair,
    };
    Kept kept = Kept::OldPair;
    // golf.inf's version of the pair kept; empty when it has none (an old pair of a
    // handheld that had no courses).
    QByteArray version;
};

// What an interrupted update left in the handheld's DB folder, and which pair the
// next update keeps; nullopt when there is a pair under its names or nothing of an
// update is left. Reads the folder only; throws base::Failure when the device fails.
std::optional<InterruptedUpdate> findInterruptedUpdate(DeviceFiles &files, const base::HandheldIdentity &handheld);

// The pair golf.db and golf.inf on the device: staged, checked, swapped in and, after
// an interruption, recovered; the old pair kept on this PC first. One writer at a
// time: the handheld is claimed first (WindowsCE::claimWriter), and a handheld that
// another program holds is left as it is.
//
// The invariant, after an interruption at any single operation (a pulled cable, a
// full card) and after any refusal (a file held open by the navigation software):
//
//   - golf.db, when present, is a whole file, and golf.inf, when present, matches
//     golf.db + serial: the old pair or the new one, never a mixture;
//   - while golf.inf is absent during the swap, the new pair is complete and
//     verified under its names (golf.db.new or golf.db, with golf.inf.new), and the
//     old pair is complete under its names (golf.db.old or golf.db, with
//     golf.inf.old when there was one); recoverInterruptedUpdate at the next Update
//     completes the new pair, or puts the old one back.
class PairInstaller {
public:
    class StreamedInstall;
    struct PairPaths;

    // How long an install waits for another writer to let go of the handheld.
    static constexpr std::chrono::milliseconds kWriterWait{10000};

    // stagingPath: the local file that golf.inf is built in, asked at each install.
    PairInstaller(DeviceFiles &files, DeviceConnection &connection, std::function<QString()> stagingPath);

    // The local date that golf.inf carries.
    void setToday(std::function<QDate()> today);
    const std::function<QDate()> &today() const { return today_; }
    void setWriterWait(std::chrono::milliseconds wait) { writerWait_ = wait; }

    // golf.db from source (the cleaned response, or a kept copy) and its golf.inf,
    // replaced on the device as a pair in the handheld's DB folder. What an
    // interrupted update left is finished or undone first; then, with a backups
    // folder, the device's whole pair is kept there (streamed, never held whole); a
    // pair that cannot be kept is not replaced.
    InstallOutcome installCourseDatabase(const base::HandheldIdentity &handheld, const QString &source,
                                         const QString &backupsRoot = {});
    // The same with golf.db arriving as a stream (a download as it is cleaned):
    // everything an install does before its first byte is done now (the handheld
    // claimed, the device asked, an interrupted update recovered, the pair kept, the
    // room checked against length when it is known, >= 0), then golf.db.new is
    // written as the bytes come. The claim is held until finish() or the end.
    // The install has failed already when the returned object says so.
    std::unique_ptr<StreamedInstall> beginCourseDatabase(const base::HandheldIdentity &handheld, qint64 length,
                                                         const QString &backupsRoot = {});
    // After a failed install, the device alone can tell which pair it holds; nullopt
    // when it cannot be asked (it does not answer, another program writes to it, or
    // it fails while its pair is read).
    std::optional<InstalledPair::State> pairStateAfterFailure(const base::HandheldIdentity &handheld);
    // Finishes or undoes what an interrupted install left in the DB folder. Throws
    // base::Failure when the device fails; then nothing has been deleted that was not
    // shown to be absent or wrong. The caller holds the handheld's writer claim.
    void recoverInterruptedUpdate(const base::HandheldIdentity &handheld);

private:
    struct Stop;

    bool writePair(const base::HandheldIdentity &handheld, const QString &source, const QString &backupsRoot,
                   InstallOutcome &result);
    // What comes before the first byte of golf.db.new; throws Stop. spare: a kept copy
    // that the backup of the pair must not drop (the source of a restore). lease: the
    // handheld's writer claim, to be held to the end of the install.
    void prepareFolder(const base::HandheldIdentity &handheld, const QString &backupsRoot, qint64 length,
                       const QString &spare, InstallOutcome &result, std::unique_ptr<WriterLease> &lease);
    void checkRoom(const base::HandheldIdentity &handheld, qint64 length);
    // golf.db.new is staged and checked: golf.inf.new follows, then the swap.
    void commitStagedDatabase(const QString &folder, const QByteArray &digest, InstallOutcome &result);
    void makeFolder(const QString &folder);
    void keepCurrentPair(const base::HandheldIdentity &handheld, const QString &backupsRoot, const QString &spare,
                         InstallOutcome &result);
    // Copies durably and reads the copy back: it must hold the bytes whose checksum
    // is expected, or without one, the bytes sent.
    void stageOnDevice(const QString &folder, const QString &source, const QString &devicePath,
                       std::optional<quint64> expected);
    quint64 deviceFileChecksum(const QString &path);
    QByteArray deviceFileDigest(const QString &path, const QByteArray &text);
    void swapInStagedPair(const PairPaths &paths);
    // After the commit: what fails here is left for the next update to remove.
    void tidyUpAfterCommit(const PairPaths &paths);
    void undoSwap(const PairPaths &paths, bool infoAside, bool databaseAside);
    void completeStagedPair(const PairPaths &paths, bool databaseStaged);
    void restoreOldPair(const PairPaths &paths);
    // Throws base::Failure with the file's error.
    void writeStagingFile(const QString &stagingPath, const QByteArray &content);

    DeviceFiles &files_;
    DeviceConnection &connection_;
    std::function<QString()> stagingPath_;
    std::function<QDate()> today_;
    std::chrono::milliseconds writerWait_ = kWriterWait;
};

// An install whose golf.db arrives as a stream. Dropped unfinished, it leaves the
// device as it found it (golf.db.new removed).
class PairInstaller::StreamedInstall {
public:
    ~StreamedInstall();
    StreamedInstall(const StreamedInstall &) = delete;
    StreamedInstall &operator=(const StreamedInstall &) = delete;

    // False once the install has failed: the rest of the stream is not wanted.
    bool failed() const;
    // False while the device is behind: the caller holds its source back.
    bool hasRoom() const;
    void write(QByteArrayView bytes);
    // The stream has ended whole: golf.db.new finished and read back, golf.inf.new
    // staged, the pair swapped in. The outcome of a failed install tells where.
    InstallOutcome finish();

private:
    friend class PairInstaller;
    StreamedInstall(PairInstaller &installer, base::HandheldIdentity handheld);
    InstallOutcome finishCopy();

    PairInstaller &installer_;
    const base::HandheldIdentity handheld_;
    InstallOutcome result_;
    // Declared before the copy, so that an install dropped unfinished removes its
    // golf.db.new while it still holds the handheld.
    std::unique_ptr<WriterLease> lease_;
    std::unique_ptr<StreamedCopy> copy_;
};

} // namespace device
