/*
 * Sorts the body of a course database response while it arrives. Bytes given to write pass through
 * the cleaner into cleaned, which holds them until the first line is complete or the body ends;
 * judge then settles kind_, and that decides where the bytes go: an error response to the cleaned
 * response file, a database to a stream, a web page or an empty answer nowhere. The calls run
 * begin, write for each chunk, end, then finish, or abandon to drop what was kept.
 */
#include "DatabaseDownload.h"

#include "base/LocalFile.h"

namespace update {

namespace {

bool isHtmlContentType(const QByteArray &contentType)
{
    // Parameters and letter case don't count: "Text/HTML; charset=utf-8" becomes "text/html".
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == QByteArrayLiteral("text/html");
}

// The default stream of DownloadSteps: the database in the cleaned response file,
// handed to writeCourseDatabase once it is whole.
class SpooledDatabase : public CourseDatabaseStream {
public:
    SpooledDatabase(DownloadSteps &steps, base::HandheldIdentity handheld, const QString &cleanedPath)
        : steps_(steps)
        , handheld_(std::move(handheld))
        , path_(cleanedPath)
        , file_(cleanedPath)
    {
        base::LocalFile::openRegular(file_, QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // A stream dropped before finish leaves no partial database behind.
    ~SpooledDatabase() override
    {
        if (!finished_) {
            file_.close();
            base::LocalFile::removeQuietly(path_);
        }
    }

    bool write(QByteArrayView bytes) override
    {
        if (file_.write(bytes.data(), bytes.size()) != bytes.size())
            throw base::Failure::fromFile(file_);
        // A file never asks the download to stop; a failed write is thrown instead.
        return true;
    }

    DatabaseWrite finish() override
    {
        // Set first, since from here on finish removes the file itself on its way out.
        finished_ = true;
        const QString &path = path_;
        const bool flushed = file_.flush();
        // Taken before close, which can reset the file's error.
        const base::Failure failure = base::Failure::fromFile(file_);
        file_.close();
        if (!flushed) {
            base::LocalFile::removeQuietly(path);
            throw failure;
        }
        DatabaseWrite database;
        try {
            database = steps_.writeCourseDatabase(path, handheld_);
        } catch (const base::Failure &thrown) {
            // Kept in the result rather than thrown, so that the file is still removed below.
            database.failure = thrown;
        }
        try {
            base::LocalFile::remove(path);
        } catch (const base::Failure &thrown) {
            // The failure of the database write matters more than that of the removal, so it is
            // not overwritten.
            if (!database.failure)
                database.failure = thrown;
        }
        return database;
    }

private:
    DownloadSteps &steps_;
    const base::HandheldIdentity handheld_;
    // The file is opened by its descriptor, which forgets its name.
    const QString path_;
    QFile file_;
    bool finished_ = false;
};

} // namespace

// The default ignores the length. The stream keeps a reference to these steps, so they must
// outlive it.
std::unique_ptr<CourseDatabaseStream> DownloadSteps::openCourseDatabase(const base::HandheldIdentity &handheld, qint64,
                                                                        const QString &cleanedPath)
{
    return std::make_unique<SpooledDatabase>(*this, handheld, cleanedPath);
}

// The cleaner's callbacks capture this, so the object must stay at its address while they are in
// use.
DatabaseDownload::DatabaseDownload(Parts parts)
    : parts_(std::move(parts))
    , cleaner_([this](QByteArrayView bytes) { cleaned(bytes); },
               parts_.turn ? std::function<void()>([this] { parts_.turn(); }) : std::function<void()>())
    , errorResponse_(parts_.cleanedPath)
{
}

void DatabaseDownload::begin(qint64 length)
{
    length_ = length;
    // A raw response that an earlier run left is of no use now.
    base::LocalFile::removeQuietly(parts_.rawPath);
}

bool DatabaseDownload::ready()
{
    // Without a stream, bytes are held, filed or dropped here, so nothing has to be waited for.
    return !stream_ || stream_->hasRoom();
}

void DatabaseDownload::write(QByteArrayView bytes)
{
    cleaner_.feed(bytes);
    if (deviceStopped_)
        throw DeviceStop();
}

void DatabaseDownload::end()
{
    // This may still hand bytes to cleaned, so the kind is judged only afterwards. A body that
    // ended within its first line is still undecided then.
    cleaner_.finish();
    if (kind_ == Kind::Undecided)
        judge();
    if (kind_ == Kind::ErrorResponse) {
        if (!errorResponse_.flush())
            throw LocalStop{base::Failure::fromFile(errorResponse_)};
        errorResponse_.close();
    }
}

void DatabaseDownload::cleaned(QByteArrayView bytes)
{
    switch (kind_) {
    case Kind::Undecided:
        held_.append(bytes);
        scan_.feed(bytes);
        if (scan_.lineComplete())
            judge();
        break;
    case Kind::ErrorResponse:
        writeErrorResponse(bytes);
        break;
    case Kind::Database:
        try {
            // Once the stream has answered false, the remaining bytes are dropped; write throws
            // DeviceStop after the cleaner has returned.
            if (!deviceStopped_ && !stream_->write(bytes))
                deviceStopped_ = true;
        } catch (const base::Failure &failure) {
            throw LocalStop{failure};
        }
        break;
    case Kind::WebPage:
    case Kind::Empty:
        break;
    }
}

// The first line is complete, or the body has ended before it was.
void DatabaseDownload::judge()
{
    const QByteArray held = std::exchange(held_, QByteArray());
    try {
        // Tested before the content type, so an error response labelled as HTML still counts as an
        // error response.
        if (scan_.isErrorResponse()) {
            kind_ = Kind::ErrorResponse;
            base::LocalFile::removeQuietly(parts_.cleanedPath);
            base::LocalFile::openRegular(errorResponse_, QIODevice::WriteOnly | QIODevice::Truncate);
            writeErrorResponse(held);
            return;
        }
        // A proxy's or a hotel network's login page is no course database, nor is
        // an answer that holds nothing.
        if (isHtmlContentType(parts_.contentType()) || held.startsWith('<')) {
            kind_ = Kind::WebPage;
            return;
        }
        if (held.isEmpty()) {
            kind_ = Kind::Empty;
            return;
        }
        kind_ = Kind::Database;
        // What an earlier run left in the cleaned response file is of no use now.
        base::LocalFile::removeQuietly(parts_.cleanedPath);
        stream_ = parts_.steps.openCourseDatabase(parts_.handheld, length_, parts_.cleanedPath);
        // The held bytes go first, before cleaned passes later ones straight on. If the first line
        // ends in the third chunk, this one write carries all three.
        if (!stream_->write(held))
            deviceStopped_ = true;
    } catch (const base::Failure &failure) {
        throw LocalStop{failure};
    }
}

void DatabaseDownload::writeErrorResponse(QByteArrayView bytes)
{
    if (errorResponse_.write(bytes.data(), bytes.size()) != bytes.size())
        throw LocalStop{base::Failure::fromFile(errorResponse_)};
}

DatabaseWrite DatabaseDownload::finish()
{
    // No database was opened, so the result is empty.
    if (!stream_)
        return {};
    try {
        DatabaseWrite database = stream_->finish();
        stream_.reset();
        return database;
    } catch (const base::Failure &failure) {
        stream_.reset();
        throw LocalStop{failure};
    }
}

void DatabaseDownload::abandon()
{
    // Destroying an unfinished stream is what discards its data; the default one removes its file.
    stream_.reset();
    if (kind_ == Kind::ErrorResponse) {
        errorResponse_.close();
        base::LocalFile::removeQuietly(parts_.cleanedPath);
    }
}

} // namespace update
