#pragma once

#include <QString>

#include <exception>

class QFileDevice;

namespace base {

// Failure numbers of local file operations, in the classic runtime numbering.
namespace FailureCode {
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int DeviceIo = 57;
constexpr int DiskFull = 61;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
} // namespace FailureCode

// A failure with a number and a description, as every message box of the program
// shows it.
class Failure : public std::exception {
public:
    Failure(int number, QString description);

    int number() const { return number_; }
    const QString &description() const { return description_; }
    // A technical account of what went wrong, for a report to a script; not shown
    // to the owner. Empty when the description says all.
    const QString &cause() const { return cause_; }
    Failure withCause(QString cause) const
    {
        Failure copy = *this;
        copy.cause_ = std::move(cause);
        return copy;
    }
    const char *what() const noexcept override { return "base::Failure"; }

    // The classic description of a local file failure number ("File not found" ...).
    static QString classicDescription(int number);
    // A local file failure from an errno value; path is the file that failed, used to
    // tell a missing file (53) from a missing folder (76).
    static Failure fromErrno(int error, const QString &path = {});
    // A local file failure from the last operation of a Qt file object.
    static Failure fromFile(const QFileDevice &file);

private:
    int number_;
    QString description_;
    QString cause_;
};

// Thrown by a turn when the user has closed the program during an operation. It is
// not a Failure: handlers that catch Failure let it pass, so the operation unwinds.
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "base::Cancelled"; }
};

} // namespace base
