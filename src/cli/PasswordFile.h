#pragma once

#include <QString>

#include <optional>

namespace cli {

// The password of a locked handheld, as --password-file gives it.
struct PasswordFile {
    QString password;
    // What the owner should mend (a file that others may read); empty when nothing.
    QString warning;
};

// Reads the password from the file at path: its first line, without its line end.
// Only a regular file is read, and never waited on: a FIFO without a writer, a
// device or a folder is refused at once. Nothing when it cannot be read, with
// `problem` saying why; the password itself never appears in a problem.
std::optional<PasswordFile> readPassword(const QString &path, QString *problem);

} // namespace cli
