#pragma once

#include <QString>

#include <atomic>

#include <sys/types.h>

// A storage card with a real FAT file system: an image file formatted by mkfs.vfat
// and mounted through FUSE by Debian's fusefat, so that a folder device can stand on
// it. Killing the fusefat process is the card pulled out: every later operation on
// the mount point fails at once, and the image is left as the card would be.
namespace fatcard {

enum class FatType { Fat16, Fat32 };

// Puts this process into a mount namespace of its own, so that the cards it mounts
// (dead ones included) go away with it. Call before any thread starts; false when
// the machine does not allow it, and then mounts are visible to the machine.
bool enterPrivateMountNamespace();

// Empty when cards can be made and mounted on this machine; otherwise the reason
// why not (no /dev/fuse, not root, a tool missing).
QString whyUnavailable();

// The result of fsck.fat on the image.
struct Check {
    int exitCode = -1;
    QString output;
    // Exit code 0: nothing to repair (or nothing left to repair after -a).
    bool clean() const { return exitCode == 0; }
};

class FatCard {
public:
    // The image and the mount point live in folder, which must exist.
    explicit FatCard(const QString &folder);
    ~FatCard();
    FatCard(const FatCard &) = delete;
    FatCard &operator=(const FatCard &) = delete;

    QString imagePath() const { return image_; }
    QString mountPoint() const { return mountPoint_; }

    // A new, empty file system of the given size. False with *error set on failure.
    bool format(FatType type, int kibibytes, QString *error);
    // The image becomes a byte copy of another card's image.
    bool copyImageFrom(const FatCard &other, QString *error);

    // Mounts the image read-write at mountPoint(); waits until the mount is there.
    bool mount(QString *error);
    // Unmounts cleanly: everything fusefat holds is written to the image first.
    bool unmount(QString *error);
    bool mounted() const { return pid_.load() > 0; }

    // The card pulled out: the fusefat process is killed and reaped. The dead mount
    // stays (its operations fail with ENOTCONN) until clearDeadMount(). Safe to call
    // from any thread; once only until the next mount.
    void pull();
    // umount -l of a pulled card's dead mount.
    void clearDeadMount();

    // Rewrites the entries along path (names from the top, the last one a file or a
    // folder) of the unmounted FAT16 image as plain 8.3 entries without long names,
    // as other systems write names that fit 8.3: the upper-case short name with the
    // flags that mark an all-lower-case base or extension. Names that 8.3 cannot
    // hold that way are refused.
    bool keepShortNamesOnly(const QStringList &path, QString *error);

    // fsck.fat -n (report only) or -a (repair) on the unmounted image.
    Check fsck(bool repair) const;

private:
    QString folder_;
    QString image_;
    QString mountPoint_;
    QString log_;
    std::atomic<pid_t> pid_ = -1;
    std::atomic<bool> deadMount_ = false;
};

} // namespace fatcard
