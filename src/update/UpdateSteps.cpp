/*
 * Turns what a download run received into its lasting results: a stored country list, a list of
 * courses, or a course database on the handheld. The database comes either as a finished file or
 * as a stream, and both ways end alike: the install's outcome is placed in a DatabaseWrite, a
 * failure is told to the sink, a success is noted beside the backups, and the install's failure is
 * copied out last. All of it works on the one parts_ given at construction, whose optional members
 * switch stages off when they are empty or null.
 */
#include "UpdateSteps.h"

#include "device/PairBackups.h"

#include <QDateTime>

#include <utility>

namespace update {

namespace {

device::UpdateRecord recordOf(const device::InfoFile &info, const QList<catalogue::Course> &courses)
{
    // The digest is taken from the golf.inf just installed: it is the key by which a handheld's
    // golf.inf is later matched to these courses.
    device::UpdateRecord record{QDateTime::currentDateTimeUtc(), info.version, info.digest, {}};
    for (const catalogue::Course &course : courses)
        record.courses.append({course.id, course.name});
    return record;
}

} // namespace

UpdateSteps::UpdateSteps(Parts parts)
    : parts_(std::move(parts))
{
}

catalogue::CountryListStore UpdateSteps::storeCountryList(const QString &copyPath)
{
    return catalogue::StoreCountryList(parts_.store, copyPath, parts_.turn);
}

QList<catalogue::Course> UpdateSteps::fillCourseList(const QString &cleanedPath)
{
    if (parts_.fillCourseList)
        return parts_.fillCourseList(cleanedPath);
    return catalogue::ReadCourseList(cleanedPath, parts_.turn);
}

DatabaseWrite UpdateSteps::writeCourseDatabase(const QString &cleanedPath, const base::HandheldIdentity &handheld)
{
    DatabaseWrite write;
    // Nothing was attempted, so install stays empty; an install that failed is present instead,
    // with written false.
    if (!parts_.installer)
        return write;
    // The handheld's pair is kept in the backups first, when there are backups; a
    // pair that cannot be kept is not replaced.
    device::InstallOutcome &install
        = write.install.emplace(parts_.installer->installCourseDatabase(handheld, cleanedPath, parts_.backupsRoot));
    // install refers into write, so the pair state that this call adds reaches the caller as well.
    tellFailedInstall(install, handheld);
    noteWrittenCourses(write, handheld);
    write.failure = install.failure;
    return write;
}

void UpdateSteps::tellFailedInstall(device::InstallOutcome &install, const base::HandheldIdentity &handheld)
{
    if (install.written)
        return;
    // The owner learns of the failure before the handheld is asked what it holds.
    if (parts_.sink)
        parts_.sink->installFailed(install);
    install.pairState = parts_.installer->pairStateAfterFailure(handheld);
}

void UpdateSteps::noteWrittenCourses(DatabaseWrite &write, const base::HandheldIdentity &handheld)
{
    if (!write.install || !write.install->written || parts_.backupsRoot.isEmpty() || !parts_.courses)
        return;
    // The new pair is already on the handheld here, so a record that cannot be kept goes to
    // recordFailure and does not turn the write into a failed one.
    try {
        device::PairBackups(parts_.backupsRoot)
            .record(handheld.strSerialNumber, recordOf(write.install->info, parts_.courses()));
    } catch (const base::Failure &failure) {
        write.recordFailure = failure;
    }
}

namespace {

// With no handheld to write to, the database goes nowhere.
class NoDevice : public CourseDatabaseStream {
public:
    // Answers true so that the bytes are taken as consumed although they are dropped.
    bool write(QByteArrayView) override { return true; }
    DatabaseWrite finish() override { return {}; }
};

} // namespace

// The install of a database that arrives as a stream, told as writeCourseDatabase
// tells the install of a file.
class UpdateSteps::StreamedDatabase : public CourseDatabaseStream {
public:
    // Needs a non-null installer, which openCourseDatabase checks first. The steps are held by
    // reference and must outlive this stream; the handheld's identity is copied.
    StreamedDatabase(UpdateSteps &steps, const base::HandheldIdentity &handheld, qint64 length)
        : steps_(steps)
        , handheld_(handheld)
        , install_(steps.parts_.installer->beginCourseDatabase(handheld, length, steps.parts_.backupsRoot))
    {
    }
    bool hasRoom() const override { return install_->hasRoom(); }
    bool write(QByteArrayView bytes) override
    {
        install_->write(bytes);
        return !install_->failed();
    }
    DatabaseWrite finish() override
    {
        DatabaseWrite write;
        device::InstallOutcome &install = write.install.emplace(install_->finish());
        steps_.tellFailedInstall(install, handheld_);
        steps_.noteWrittenCourses(write, handheld_);
        write.failure = install.failure;
        return write;
    }

private:
    UpdateSteps &steps_;
    const base::HandheldIdentity handheld_;
    std::unique_ptr<device::PairInstaller::StreamedInstall> install_;
};

std::unique_ptr<CourseDatabaseStream> UpdateSteps::openCourseDatabase(const base::HandheldIdentity &handheld,
                                                                      qint64 length, const QString &)
{
    if (!parts_.installer)
        return std::make_unique<NoDevice>();
    return std::make_unique<StreamedDatabase>(*this, handheld, length);
}

} // namespace update
