#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// One writer per handheld across every process of this PC: the window and any
// number of corvane-updates, over a folder and over the USB link. A writer claims the
// handheld before it touches its pair and holds the claim until its last rename;
// whoever comes second is told who holds it.
namespace device {

// Who holds a handheld, as far as this PC can tell.
struct WriterHolder {
    // The program ("corvane-update"); empty when it cannot be known.
    QString program;
    // Its process; 0 when it cannot be known.
    qint64 pid = 0;
    // Its user's name (or number, when the user has no name here); empty when it
    // cannot be known.
    QString user;
};

// The name of the user with this id on this PC, or the id in decimal.
QString userNameOf(quint32 uid);

// The right to write to one handheld, held while this object lives. What keeps it
// (a lock of the kernel's, a connection to the link service) ends with the process,
// however the process ends, so a killed writer leaves nothing held.
class WriterLease {
public:
    virtual ~WriterLease() = default;
};

struct WriterClaim {
    enum class Outcome {
        Granted,
        // Another writer holds the handheld.
        Held,
        // The handheld could not be claimed (it does not answer, its folder is gone).
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<WriterLease> lease;
    // Held: who has it.
    WriterHolder holder;
    // Failed: the device's last-error code.
    quint32 error = 0;

    bool granted() const { return outcome == Outcome::Granted; }

    static WriterClaim grant(std::unique_ptr<WriterLease> lease = {})
    {
        WriterClaim claim;
        claim.outcome = Outcome::Granted;
        claim.lease = std::move(lease);
        return claim;
    }
    static WriterClaim heldBy(WriterHolder holder)
    {
        WriterClaim claim;
        claim.outcome = Outcome::Held;
        claim.holder = std::move(holder);
        return claim;
    }
    static WriterClaim failure(quint32 error)
    {
        WriterClaim claim;
        claim.error = error;
        return claim;
    }
};

} // namespace device
