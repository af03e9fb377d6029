/*
 * Cuts a local file into lines from a buffer of one chunk: at_ marks the first unused byte, and
 * next() and atEnd() call fill() for more only once at_ has reached the end of the chunk.
 */
#include "LineReader.h"

#include "base/Failure.h"
#include "base/LocalFile.h"

namespace catalogue {

namespace {
constexpr qint64 kChunkSize = 4096;
}

LineReader::LineReader(const QString &path)
    : file_(path)
{
    // A FIFO named like one of the program's files must not hold the program.
    base::LocalFile::openRegular(file_, QIODevice::ReadOnly);
}

// Overwrites the chunk, so callers must have used up or copied its bytes first. A read of zero
// bytes sets atEnd_, after which the file is not read again.
bool LineReader::fill()
{
    if (atEnd_)
        return false;
    chunk_.resize(kChunkSize);
    const qint64 got = file_.read(chunk_.data(), kChunkSize);
    if (got < 0)
        throw base::Failure::fromFile(file_);
    chunk_.resize(got);
    at_ = 0;
    if (got == 0)
        atEnd_ = true;
    return got > 0;
}

bool LineReader::atEnd()
{
    return at_ >= chunk_.size() && !fill();
}

std::optional<QByteArray> LineReader::next()
{
    QByteArray line;
    bool any = false;
    for (;;) {
        if (at_ >= chunk_.size() && !fill())
            return any ? std::optional<QByteArray>(line) : std::nullopt;
        any = true;
        const char *begin = chunk_.constData() + at_;
        const qsizetype left = chunk_.size() - at_;
        qsizetype end = 0;
        while (end < left && begin[end] != '\r' && begin[end] != '\n')
            ++end;
        line.append(begin, end);
        at_ += end;
        if (end == left)
            continue;
        const char terminator = chunk_[at_++];
        if (terminator == '\r') {
            // The LF of a CR LF pair may be the first byte of the next chunk; without this fill()
            // it would come back as an extra empty line.
            if (at_ >= chunk_.size())
                fill();
            if (at_ < chunk_.size() && chunk_[at_] == '\n')
                ++at_;
        }
        return line;
    }
}

} // namespace catalogue
