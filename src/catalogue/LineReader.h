#pragma once

#include <QByteArray>
#include <QFile>

#include <optional>

namespace catalogue {

// Reads a local text file line by line as bytes. CR LF, a lone CR and a lone LF each
// end a line; a last line without an end still counts. Only one chunk and the line
// being built are held in memory.
class LineReader {
public:
    // Throws base::Failure when the file cannot be opened for reading.
    explicit LineReader(const QString &path);

    // The next line without its end, or nothing at the end of the file. Throws
    // base::Failure on a read error.
    std::optional<QByteArray> next();
    // True when no byte is left. Throws base::Failure on a read error.
    bool atEnd();

private:
    bool fill();

    QFile file_;
    QByteArray chunk_;
    qsizetype at_ = 0;
    bool atEnd_ = false;
};

} // namespace catalogue
