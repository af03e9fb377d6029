#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/InstalledPair.h"
#include "device/PairInstaller.h"
#include "device/UpdateRecord.h"
#include "update/UpdateSink.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The steps on a handheld besides a download run: Connect, the check of its pair,
// and putting back a pair kept on this PC. Each returns what happened.
namespace update {

// The Connect step: the connection started and, when a handheld answers, its serial
// number read; the sink hears of a handheld that is ready.
device::ConnectOutcome connectHandheld(device::DeviceConnection &connection, UpdateSink &sink);

// What the handheld's pair is.
struct PairCheck {
    // Empty when the pair could not be read.
    std::optional<device::InstalledPair::State> state;
    // golf.inf's version value, empty when there is none.
    QByteArray version;
    // golf.inf's digest, empty when it has none.
    QByteArray digest;
    // Why the pair could not be read.
    std::optional<base::Failure> failure;
    // An update was interrupted while it swapped the pairs: which one the next
    // update keeps.
    std::optional<device::InterruptedUpdate> interrupted;
    // Another program writes to the handheld: its pair was not read.
    std::optional<device::WriterHolder> heldBy;

    bool whole() const { return state == device::InstalledPair::State::Whole; }
};

// The handheld's pair as it stands, read while no other program writes to it.
PairCheck checkPair(device::DeviceFiles &files, const base::HandheldIdentity &handheld);

// Which courses the handheld holds, as far as this PC knows: the record of the
// update whose digest its golf.inf holds. Nothing is guessed: a golf.inf that no
// record of this PC matches leaves the courses unknown.
struct HandheldCourses {
    enum class Outcome {
        NoPair, // the handheld has no golf.inf
        Unreadable, // golf.inf could not be read
        NotRecorded, // golf.inf matches no update written from this PC
        Broken, // golf.inf matches a record, but golf.db does not match golf.inf
        Recorded,
    };
    Outcome outcome = Outcome::NoPair;
    // golf.inf's digest, empty when it has none.
    QByteArray digest;
    // Recorded only.
    std::optional<device::UpdateRecord> record;
    // Unreadable only: golf.inf or golf.db could not be read.
    std::optional<base::Failure> failure;

    bool known() const { return outcome == Outcome::Recorded; }
};

// Reads the handheld's golf.inf (a few bytes) and looks its digest up among the
// records kept in backupsRoot; when one matches, golf.db is digested (as a stream)
// to see that golf.inf vouches for it.
HandheldCourses coursesOnHandheld(device::DeviceFiles &files, const base::HandheldIdentity &handheld,
                                  const QString &backupsRoot);
// The record of a golf.inf already read, whose pair is known to be whole: its digest
// (empty when it has none).
HandheldCourses coursesOfDigest(const QString &backupsRoot, const QByteArray &serial, const QByteArray &digest);

// A copy of a handheld's pair kept on this PC, as a list of them shows it.
struct KeptCopy {
    // The name of its folder: what restore takes.
    QString id;
    QString folder;
    // When the copy was taken (UTC).
    QDateTime taken;
    // Its golf.inf's version value.
    QByteArray version;
    // Whole: its golf.inf holds the digest of its golf.db and the serial number;
    // empty when its files could not be read.
    std::optional<device::InstalledPair::State> state;
    // The courses it holds, when this PC wrote them.
    std::optional<device::UpdateRecord> record;

    bool whole() const { return state == device::InstalledPair::State::Whole; }
};

// When the copy in this folder was taken (UTC); invalid when its name does not say.
QDateTime copyTakenAt(const QString &copyFolder);

// The copies of the handheld with this serial number, newest first, each checked
// (its golf.db digested as a stream, a turn now and then).
QList<KeptCopy> keptCopies(const QString &backupsRoot, const QByteArray &serial, const base::Turn &turn = {});

// What an interrupted update left on the handheld, when no other program writes to
// it; nullopt too when the device cannot tell.
std::optional<device::InterruptedUpdate> interruptedUpdate(device::DeviceFiles &files,
                                                           const base::HandheldIdentity &handheld);

// What putting back a kept pair did.
struct RestoreOutcome {
    enum class Outcome {
        NoCopy, // no copy of this handheld's pair is kept
        NoSuchCopy, // none of its copies has the id asked for
        CopyUnreadable, // the copy's files could not be read
        CopyDamaged, // the copy's golf.inf does not vouch for its golf.db
        InstallFailed, // the handheld did not take the pair
        Restored,
    };
    Outcome outcome = Outcome::NoCopy;
    // The copy taken, or where copies of this handheld would be.
    QString copy;
    QString backupsFolder;
    // Why the copy could not be read.
    std::optional<base::Failure> failure;
    // What the install did; Restored and InstallFailed only.
    std::optional<device::InstallOutcome> install;

    bool restored() const { return outcome == Outcome::Restored; }
};

// Writes the copy with this id (empty: the newest) kept in backupsRoot back to the
// handheld with the same staged, verified install as an update; golf.inf gets back
// the date it had. The pair it replaces is kept first, so a restore can itself be
// undone; a pair that cannot be kept is not replaced.
RestoreOutcome restoreKeptCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                               const QString &backupsRoot, const QString &id = {}, const base::Turn &turn = {});
RestoreOutcome restoreNewestCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                                 const QString &backupsRoot);

} // namespace update
