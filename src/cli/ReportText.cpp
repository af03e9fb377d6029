/*
 * Translates the outcomes of downloads, installs, connections and restores into English sentences
 * and JSON for the report. Most functions switch over an outcome and answer with an empty text or
 * list when there is nothing to tell, so callers can take emptiness as success. The larger ones
 * build on the smaller: a failed download or restore that got as far as the install is worded by
 * installProblem, and failures of files and devices go through failureText. The functions change
 * none of the results they are given. printable is a separate step that the caller applies to text
 * before a terminal shows it.
 */
#include "ReportText.h"

#include "device/DeviceDiscovery.h"
#include "i18n/DeviceTexts.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace cli {

using namespace Qt::Literals::StringLiterals;
using update::DownloadOutcome;

QString failureText(const base::Failure &failure)
{
    return QString::number(failure.number()) + u' ' + failure.description();
}

// Holds one line for each thing to tell, so a failed fetch can give two: the general sentence and
// its cause. An empty list covers the good outcomes and also a run that ended with no courses
// selected.
QStringList downloadProblems(const update::DownloadResult &result)
{
    QStringList problems;
    switch (result.outcome) {
    case DownloadOutcome::FetchFailed:
        // The window's number and text of this failure change with its language; the
        // cause says what went wrong in words that do not.
        problems.append(u"the download from the course server failed"_s);
        if (result.failure && !result.failure->cause().isEmpty())
            problems.append(result.failure->cause());
        break;
    case DownloadOutcome::LocalFailure:
        problems.append(u"a temporary file on this PC could not be used: "_s
                        + (result.failure ? failureText(*result.failure) : QString()));
        break;
    // The lines of the server's answer are joined with " / " so that they stay one entry of the
    // list.
    case DownloadOutcome::ErrorResponse:
        problems.append(u"the course server answered with an error: "_s + result.errorLines.join(u" / "_s));
        break;
    case DownloadOutcome::CourseDatabaseIsAPage:
        problems.append(u"the course server's answer is a web page, not a course database; the handheld keeps "
                        u"its courses"_s);
        break;
    case DownloadOutcome::CourseDatabaseEmpty:
        problems.append(u"the course database from the course server is empty; the handheld keeps its courses"_s);
        break;
    case DownloadOutcome::NoCoursesSelected:
        // The end of a country list run that the window follows with no course
        // database; the command line never asks for one without courses.
        break;
    case DownloadOutcome::DeviceDisconnected:
        // An install that did not write the pair comes first, as it decides what the handheld now
        // holds. A failure of the temporary file is told only when no such install is there, and
        // with neither the list stays empty.
        if (result.database && result.database->install && !result.database->install->written)
            problems.append(installProblem(*result.database->install));
        else if (result.database && result.database->failure)
            problems.append(u"a temporary file on this PC could not be removed: "_s
                            + failureText(*result.database->failure));
        break;
    case DownloadOutcome::CourseListReceived:
    case DownloadOutcome::CoursesDownloaded:
        break;
    }
    return problems;
}

QString installProblem(const device::InstallOutcome &install)
{
    // Worked out once for the steps that end with it; the missing folder and the busy handheld are
    // told without it.
    const QString failure = install.failure ? failureText(*install.failure) : QString();
    switch (install.failedStep) {
    case device::InstallStep::None:
        // No failed step is not yet success: the pair counts as installed only when `written` is
        // set as well.
        return install.written ? QString() : u"golf.db and golf.inf were not written"_s;
    case device::InstallStep::Backup:
        return u"the handheld's course database could not be kept on this PC before the update: "_s + failure;
    case device::InstallStep::NoAnswer:
        return u"the handheld does not answer: "_s + failure;
    case device::InstallStep::NoAppFolder:
        return u"the handheld has no DUVIRA folder with serial.inf"_s;
    case device::InstallStep::Busy:
        // A holder that could not be identified is replaced by a default one, so the sentence
        // about the other program is still made.
        return heldByProblem(install.heldBy.value_or(device::WriterHolder()))
            + u"; nothing was written, "
              u"try again once it has finished"_s;
    case device::InstallStep::Folder:
        return u"the folder DB could not be made on the handheld: "_s + failure;
    case device::InstallStep::Recovery:
        return u"what an interrupted update left on the handheld could be neither finished nor undone: "_s + failure;
    case device::InstallStep::LocalFile:
        return u"a file on this PC could not be used: "_s + failure;
    case device::InstallStep::Create:
        return u"the handheld refused to create golf.db or golf.inf: "_s + failure;
    case device::InstallStep::Copy:
        return u"golf.db or golf.inf could not be written to the handheld: "_s + failure;
    case device::InstallStep::Swap:
        return u"the new golf.db and golf.inf could not be put in place of the old ones: "_s + failure;
    }
    return failure;
}

QString heldByProblem(const device::WriterHolder &holder)
{
    return u"another program is writing to the handheld: "_s
        + i18n::writerHolderText(holder.program, holder.pid, holder.user);
}

QString interruptedProblem(const device::InterruptedUpdate &interrupted)
{
    // Kept has to be read before the next update runs: the text foretells which pair that update
    // will leave in place.
    const bool keepsNew = interrupted.kept == device::InterruptedUpdate::Kept::NewPair;
    QString kept = keepsNew ? u"the new pair"_s : u"the pair it had before"_s;
    if (!interrupted.version.isEmpty())
        kept += u" (golf.inf "_s + QString::fromLatin1(interrupted.version) + u')';
    return u"an update was interrupted while it swapped golf.db and golf.inf; the next update finishes it and "
           u"keeps "_s
        + kept;
}

QString countryListProblem(const catalogue::CountryListStore &store, const QString &storePath)
{
    using Outcome = catalogue::CountryListStore::Outcome;
    // The colon belongs to the failure, so that a sentence without one does not end in a loose
    // colon.
    const QString failure = store.failure ? u": "_s + failureText(*store.failure) : QString();
    switch (store.outcome) {
    case Outcome::Stored:
        return {};
    case Outcome::NotAList:
        return u"the server's answer is not a country list; the stored list stays as it was"_s;
    case Outcome::CopyUnreadable:
        return u"the country list could not be read back from the temporary copy "_s + store.copyPath + failure;
    case Outcome::NotStoredWhole:
        break;
    }
    // Reached for a list that was not stored whole. The place is named only when storePath is
    // given, which leaves "the country list could not be stored" followed directly by the failure.
    const QString where = storePath.isEmpty() ? QString() : u" in "_s + storePath;
    return u"the country list could not be stored"_s + where + failure;
}

namespace {

// Where the serial file is, as the owner looks for it: a path of this PC for a
// handheld in a folder, the handheld's own for one on the cable.
QString serialFilePlace(const QString &appFolder, const QString &root)
{
    // appFolder has to end with its separator, because the file name is appended as it is.
    const QString onDevice = appFolder + u"serial.inf"_s;
    if (device::isLinkName(root))
        return onDevice;
    // With appFolder "\DUVIRA\" and root "/media/card1" this becomes "/DUVIRA/serial.inf", then
    // "DUVIRA/serial.inf", then "/media/card1/DUVIRA/serial.inf". The leading separator has to go:
    // QDir::filePath returns an absolute path unchanged and would drop root.
    QString relative = onDevice;
    relative.replace(u'\\', u'/');
    return QDir(root).filePath(relative.mid(1));
}

QString serialFileName(const QString &root)
{
    return device::isLinkName(root) ? u"DUVIRA\\serial.inf"_s : u"DUVIRA/serial.inf"_s;
}

} // namespace

QStringList connectProblems(const device::ConnectOutcome &connection, const QString &root)
{
    using WalkStop = device::ConnectOutcome::WalkStop;
    QStringList problems;
    switch (connection.outcome) {
    case device::ConnectOutcome::Outcome::NoAnswer:
        problems.append(u"the device does not answer"_s);
        break;
    case device::ConnectOutcome::Outcome::NoSerial:
        // The order of these tests matters. A search that was cut short proves nothing about the
        // file, so both stops come before the sentence that the handheld holds none. Only when the
        // application folder is known can the serial file itself be blamed: with a failure it
        // could not be read, without one it was empty. The time is cut to whole seconds, so 2.9 s
        // is told as 2 s.
        if (connection.walkStopped == WalkStop::Entries)
            problems.append(u"the search for %1 stopped after %2 entries, more than a handheld holds"_s.arg(
                serialFileName(root), QString::number(connection.walkEntries)));
        else if (connection.walkStopped == WalkStop::Time)
            problems.append(u"the search for %1 stopped after %2 s (%3 entries)"_s.arg(
                serialFileName(root),
                QString::number(std::chrono::duration_cast<std::chrono::seconds>(connection.walkTime).count()),
                QString::number(connection.walkEntries)));
        else if (connection.handheld.strDeviceAppFolder.size() <= 5)
            problems.append(device::isLinkName(root)
                                ? u"no Corvane Ride handheld: it holds no DUVIRA\\serial.inf"_s
                                : u"no Corvane Ride handheld: this folder holds no DUVIRA/serial.inf"_s);
        else if (connection.failure)
            // A serial file that the device failed to read is told with the device's error.
            problems.append(serialFilePlace(connection.handheld.strDeviceAppFolder, root) + u" cannot be read: "_s
                            + failureText(*connection.failure));
        else
            problems.append(serialFilePlace(connection.handheld.strDeviceAppFolder, root)
                            + u" is empty: the handheld has no serial number"_s);
        break;
    case device::ConnectOutcome::Outcome::Ready:
        break;
    }
    return problems;
}

// Nothing is opened here. The last sentence is simply what remains for a folder that exists, so
// the function is meant for a root that has already failed to open.
QString folderProblem(const QString &root)
{
    const QFileInfo folder(root);
    // Has to come before isDir, which is false for a missing path too and would call it "not a
    // folder".
    if (!folder.exists())
        return u"no such folder"_s;
    if (!folder.isDir())
        return u"not a folder"_s;
    return u"the folder cannot be opened"_s;
}

QStringList restoreProblems(const update::RestoreOutcome &restore)
{
    using Outcome = update::RestoreOutcome::Outcome;
    // Each outcome gives a single entry, and only Restored gives an empty list. An install that
    // failed is worded as it is for an update.
    switch (restore.outcome) {
    case Outcome::NoCopy:
        return {u"no copy of this device's course database is kept in "_s + restore.backupsFolder};
    case Outcome::NoSuchCopy:
        return {u"no copy of this device's course database with that id is kept in "_s + restore.backupsFolder
                + u"; 'corvane-update backups' lists the ids"_s};
    case Outcome::CopyUnreadable:
        return {u"the kept copy in "_s + restore.copy + u" cannot be read: "_s
                + (restore.failure ? failureText(*restore.failure) : QString())};
    case Outcome::CopyDamaged:
        return {u"the kept copy in "_s + restore.copy + u" is damaged; the device is left as it is"_s};
    case Outcome::InstallFailed:
        return {restore.install ? installProblem(*restore.install) : QString()};
    case Outcome::Restored:
        break;
    }
    return {};
}

// Checks the pair before the record: when golf.db and golf.inf do not belong together, a record
// found for golf.inf says nothing about the courses in golf.db.
QString coursesText(const std::optional<device::UpdateRecord> &record, bool pairWhole)
{
    if (!pairWhole)
        return u"courses unknown (golf.db does not match golf.inf)"_s;
    if (!record)
        return u"courses unknown (golf.inf matches no update written from this PC)"_s;
    QStringList courses;
    // A course without a name is shown by its number alone, as in "1001 Ashwick Links; 1013".
    for (const device::RecordedCourse &course : record->courses)
        courses.append(course.name.isEmpty() ? QString::number(course.id)
                                             : QString::number(course.id) + u' ' + course.name);
    // A record without courses says "none", which differs from the unknown cases above. The time
    // is given in UTC, so the line does not change with the time zone of the PC.
    return u"courses: "_s + (courses.isEmpty() ? u"none"_s : courses.join(u"; "_s)) + u" (written from this PC "_s
        + record->written.toUTC().toString(u"yyyy-MM-dd HH:mm"_s) + u" UTC)"_s;
}

// Unlike coursesText this takes no word on whether the pair is whole, so a caller that knows it is
// not has to pass no record to get "known": false.
QJsonObject coursesJson(const std::optional<device::UpdateRecord> &record)
{
    if (!record)
        return {{u"known"_s, false}};
    QJsonArray list;
    // An unnamed course keeps its entry, with null as its name, so the list has as many entries as
    // the record.
    for (const device::RecordedCourse &course : record->courses)
        list.append(QJsonObject{{u"id"_s, course.id}, {u"name"_s, jsonTextOrNull(course.name)}});
    return {{u"known"_s, true},
            {u"written"_s, record->written.toUTC().toString(Qt::ISODateWithMs)},
            {u"version"_s, QString::fromLatin1(record->version)},
            {u"list"_s, list}};
}

namespace {

// Characters that change how a terminal shows what follows them.
bool isFormatControl(char16_t unit)
{
    // Direction marks, embeddings, overrides and isolates, the line and paragraph separators, and
    // the byte order mark. They lie outside the control ranges that printable tests by itself.
    return unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069)
        || unit == 0x2028 || unit == 0x2029 || unit == 0xFEFF;
}

} // namespace

// Works on UTF-16 units. Surrogates match none of the tests and pass through in order, so
// characters beyond the first plane stay whole. A backslash already in the text is not doubled, so
// the result is for reading and cannot be turned back reliably.
QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == u'\n')
            shown += u"\\n"_s;
        else if (unit == u'\r')
            shown += u"\\r"_s;
        else if (unit == u'\t')
            shown += u"\\t"_s;
        else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            shown += u"\\x"_s + QString::number(unit, 16).rightJustified(2, u'0');
        else if (isFormatControl(unit))
            shown += u"\\u"_s + QString::number(unit, 16).rightJustified(4, u'0');
        else
            shown += character;
    }
    return shown;
}

QJsonArray jsonList(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

// Lets a script tell a missing text from a real one without comparing strings. Both branches are
// made QJsonValue so that the conditional has one type.
QJsonValue jsonTextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace cli
