#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <optional>

namespace emulator {

// The faults one emulated handheld shows, shared by all its connections: the link
// dropped after a number of operations or bytes (once; later connections are served
// again, as after a cable plugged back in), deletes refused, a card that fills up,
// slow writes, files that another program on the handheld holds open, and listings
// that lead back where they came from.
class DeviceFaults {
public:
    struct Settings {
        // Requests answered before the link drops; the next one is received but
        // neither carried out nor answered.
        std::optional<qint64> dropAfterOperations;
        // Bytes received from the desktop before the link drops, mid-request too.
        std::optional<qint64> dropAfterBytes;
        // Device paths whose delete is refused with a sharing violation.
        QStringList refuseDelete;
        // File bytes written before the card is full.
        std::optional<qint64> fullAfterBytes;
        // Milliseconds each KiB of a write takes.
        int slowWriteMsPerKiB = 0;
        // Device paths held open without sharing: open, delete and rename refused.
        QStringList heldOpen;
        // Every listing starts with "." and ".." as folders, and a listing of a path
        // through them lists where they lead, as a hostile handheld answers.
        bool dotEntries = false;
    };

    DeviceFaults() = default;
    explicit DeviceFaults(Settings settings);

    // Counts one operation; false when the link drops before it.
    bool takeOperation();
    // Of count bytes about to be received, how many may come before the link drops.
    qint64 takeBytes(qint64 count);
    // Of count bytes about to be written to a file, how many fit on the card.
    qint64 takeRoom(qint64 count);
    // The bytes that still fit on a card that fills up; nullopt when it does not.
    std::optional<qint64> roomLeft() const;
    int slowWriteMsPerKiB() const { return settings_.slowWriteMsPerKiB; }
    bool refusesDelete(const QString &devicePath) const;
    bool holdsOpen(const QString &devicePath) const;
    bool listsDotEntries() const { return settings_.dotEntries; }
    // The requests counted so far, the one that dropped the link included.
    qint64 operations() const;

private:
    static bool listed(const QStringList &paths, const QString &devicePath);

    Settings settings_;
    mutable std::mutex mutex_;
    qint64 operations_ = 0;
    qint64 bytes_ = 0;
    qint64 written_ = 0;
    bool dropped_ = false;
};

} // namespace emulator
