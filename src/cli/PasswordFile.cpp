/*
 * Reads a password in stages: open the file, check what was opened, read a bounded number of
 * bytes, then cut out the first line. A stage that fails ends the read with a problem text and no
 * value. The checks and the read share one descriptor, so the file that is judged is the file that
 * is read. The raw bytes sit in one buffer, which is overwritten with zeros before each return
 * after it is filled. Loose permissions do not refuse the file; they only add a warning to the
 * result.
 */
#include "PasswordFile.h"

#include "base/Failure.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// A password is short; a larger file is not a password file.
constexpr qint64 kLargestPasswordFile = 4096;

// Owns the descriptor, so that each return of readPassword closes it. Copying is deleted because
// two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QString errnoText(int error, const QString &path)
{
    const base::Failure failure = base::Failure::fromErrno(error, path);
    return QString::number(failure.number()) + u' ' + failure.description();
}

} // namespace

std::optional<PasswordFile> readPassword(const QString &path, QString *problem)
{
    const QString named = u"the password file "_s + path;
    // Opened without waiting, so that a FIFO nobody writes to cannot hold the run.
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        *problem = named + u" cannot be read: "_s + errnoText(errno, path);
        return std::nullopt;
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0) {
        *problem = named + u" cannot be read: "_s + errnoText(errno, path);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        *problem = named + u" is not a regular file (a pipe, a device or a folder is not read)"_s;
        return std::nullopt;
    }
    if (status.st_size > kLargestPasswordFile) {
        *problem = named + u" is too large for a password file"_s;
        return std::nullopt;
    }
    // One byte more than the limit: the file may have grown since fstat, and a 4097th byte shows
    // that it is too large, while exactly 4096 bytes still pass.
    QByteArray bytes(kLargestPasswordFile + 1, '\0');
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            bytes.fill('\0');
            *problem = named + u" cannot be read: "_s + errnoText(errno, path);
            return std::nullopt;
        }
        if (count == 0)
            break;
        got += count;
    }
    if (got > kLargestPasswordFile) {
        bytes.fill('\0');
        *problem = named + u" is too large for a password file"_s;
        return std::nullopt;
    }
    // For "abc" followed by CR and LF, got is 5 and length is 4, then 3 once the CR is dropped.
    // Without a line feed all that was read is the password.
    qsizetype length = bytes.indexOf('\n');
    if (length < 0 || length > got)
        length = got;
    if (length > 0 && bytes.at(length - 1) == '\r')
        --length;
    PasswordFile read{QString::fromUtf8(bytes.constData(), length), {}};
    bytes.fill('\0');
    // As ssh does for a key: a secret that others may read is no longer one.
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        read.warning = named
            + u" may be read by others (mode %1); make it yours alone: chmod 600 %2"_s.arg(
                QString::number(status.st_mode & 0777, 8).rightJustified(4, u'0'), path);
    return read;
}

} // namespace cli
