#pragma once

#include "base/Failure.h"
#include "base/HandheldIdentity.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/InstalledPair.h"
#include "device/PairInstaller.h"
#include "update/UpdateSink.h"

#include <QByteArray>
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

// What an interrupted update left on the handheld, when no other program writes to
// it; nullopt too when the device cannot tell.
std::optional<device::InterruptedUpdate> interruptedUpdate(device::DeviceFiles &files,
                                                           const base::HandheldIdentity &handheld);

// What putting back the newest kept pair did.
struct RestoreOutcome {
    enum class Outcome {
        NoCopy, // no copy of this handheld's pair is kept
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

// Writes the newest copy kept in backupsRoot back to the handheld with the same
// staged, verified install as an update; golf.inf gets back the date it had.
RestoreOutcome restoreNewestCopy(device::PairInstaller &installer, const base::HandheldIdentity &handheld,
                                 const QString &backupsRoot);

} // namespace update
