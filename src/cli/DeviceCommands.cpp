/*
 * Carries out the commands that work on handhelds: listing them, checking their pairs, updating
 * their courses and restoring a kept copy. Each command picks its roots, and workOnEach runs the
 * work for each on pool threads through workOn, which opens and connects the handheld first. The
 * reports come back to the calling thread, which prints them and builds the JSON. While the pool
 * runs, its threads share the console, courses_, the single country list exchange and the locks
 * kept per serial number; courses_ is filled before the pool starts and only read from then on.
 */
#include "Updater.h"

#include "base/Ansi.h"
#include "base/Failure.h"
#include "catalogue/CourseLists.h"
#include "cli/HandheldPool.h"
#include "cli/ReportText.h"
#include "device/InstalledPair.h"
#include "update/HandheldSteps.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QJsonArray>

#include <algorithm>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

bool anyFound(const std::vector<HandheldReport> &reports)
{
    return std::any_of(reports.begin(), reports.end(), [](const HandheldReport &report) { return report.found; });
}

// A handheld that cannot be worked on, reported with why: a line of the report for
// one that is there, a problem of its own for one that is not.
HandheldReport notReady(const Handheld &handheld, const Updater::NotReadyForm &form)
{
    HandheldReport report;
    report.found = handheld.found();
    const QStringList problems = handheld.problems();
    report.json = form.json;
    const QJsonObject named = handheld.json();
    for (auto it = named.begin(); it != named.end(); ++it)
        report.json.insert(it.key(), it.value());
    report.json.insert(u"problems"_s, jsonList(problems));
    if (report.found) {
        report.line = handheld.line() + u"  "_s + form.mark + u'(' + problems.join(u"; "_s) + u')';
        return report;
    }
    // Each problem names the handheld, once.
    for (const QString &problem : problems)
        report.problems.append(problem.startsWith(handheld.root()) ? problem : handheld.root() + u": "_s + problem);
    return report;
}

} // namespace

// Roots named in the call win over discovery, and firstOnly does not shorten them: it limits
// discovered handhelds only. Naming A, B, A gives A, B. The result is empty when nothing is named
// and nothing is discovered, or no discovery function is set; the callers then end in noDevice.
QStringList Updater::chosenRoots(bool firstOnly) const
{
    QStringList roots;
    if (!call_.devices.isEmpty()) {
        // A handheld named twice is worked on once.
        for (const QString &root : call_.devices) {
            if (!roots.contains(root))
                roots.append(root);
        }
        return roots;
    }
    const QStringList found = services_.discoverDevices ? services_.discoverDevices() : QStringList();
    if (firstOnly && !found.isEmpty())
        return {found.first()};
    return found;
}

HandheldReport Updater::workOn(const QString &root, qsizetype index, const HandheldWork &work,
                               const NotReadyForm &notReadyForm)
{
    // Each handheld's download files and staging file in a folder of its own.
    base::Session session = session_;
    // The index names the folder, as it is unique within a run. This step has to come before the
    // Handheld is built, whose constructor takes the staging file's path from the session. A
    // failure thrown here is caught by the pool and becomes this handheld's report.
    const workspace::TempFolderStart started
        = workspace::InitTempFolder(session, temp_->path() + u"/handheld-"_s + QString::number(index) + u'/');
    if (!started.ok())
        throw *started.failure;
    Handheld handheld(root, openHandheld(root), session, console_, services_.walkBounds);
    // installer() dereferences a pointer that is set only when there is a device, so hasDevice()
    // has to be asked first.
    if (services_.today && handheld.hasDevice())
        handheld.installer().setToday(services_.today);
    if (!handheld.connect())
        return notReady(handheld, notReadyForm);
    HandheldReport report = work(handheld);
    report.found = true;
    return report;
}

// Returns one report per root, at the root's own index whatever order the work ended in. The done
// callback runs on the calling thread, so reports, ended and shown need no lock. inOrder decides
// only when lines are printed: true holds a handheld's lines until all before it have ended, false
// prints them at once.
std::vector<HandheldReport> Updater::workOnEach(const QStringList &roots, const HandheldWork &work, bool inOrder,
                                                const NotReadyForm &notReadyForm)
{
    std::vector<HandheldReport> reports(size_t(roots.size()));
    std::vector<bool> ended(size_t(roots.size()), false);
    size_t shown = 0;
    const auto show = [&](const HandheldReport &report) {
        if (!report.line.isEmpty())
            console_.reportLine(report.line);
        for (const QString &line : report.moreLines)
            console_.reportLine(line);
        for (const QString &problem : report.problems)
            console_.problem(problem);
    };
    console_.setHandhelds(int(roots.size()));
    HandheldPool::run(
        roots.size(), [&](qsizetype index) { return workOn(roots[index], index, work, notReadyForm); },
        [&](qsizetype index, HandheldReport &report) {
            // Work that stopped with an exception knows not which handheld it was on.
            if (report.json.value(u"device"_s).isUndefined()) {
                // The pool builds such a report without a device key, but the index still tells
                // the root. The problems move into the line, so that show() does not tell them
                // again on standard error, and found is set so that the run does not end as one
                // without a handheld.
                report.json.insert(u"device"_s, roots[index]);
                report.line
                    = roots[index] + u"  -  "_s + notReadyForm.mark + u'(' + report.problems.join(u"; "_s) + u')';
                report.problems.clear();
                report.found = true;
            }
            reports[size_t(index)] = std::move(report);
            ended[size_t(index)] = true;
            if (!inOrder)
                show(reports[size_t(index)]);
            // Shows as many ended handhelds as follow on without a gap. With three that end in the
            // order 2, 0, 1: after 2 nothing is shown, as ended[0] is false; after 0 its lines
            // appear and shown becomes 1; after 1 the loop shows 1 and then 2.
            for (; inOrder && shown < ended.size() && ended[shown]; ++shown)
                show(reports[shown]);
            console_.handheldDone();
        });
    // The report's last lines come without the progress of the handhelds.
    console_.setHandhelds(0);
    return reports;
}

// The common path of devices() and verify(): describe adds its keys and text to a handheld's
// report and returns whether it is good. It may run on several pool threads at once, so it must
// not change shared state without a lock. Capturing it by reference holds because workOnEach
// returns only after those threads are joined.
int Updater::listHandhelds(const QString &command, const DescribePair &describe, const NotReadyForm &notReadyForm)
{
    QJsonObject report{{u"command"_s, command}};
    const auto work = [&describe](Handheld &handheld) {
        HandheldReport listed;
        listed.json = handheld.json();
        listed.line = handheld.line();
        QStringList problems;
        const bool good = describe(handheld, listed.json, listed.line, problems);
        if (!problems.isEmpty())
            listed.line += u"  ("_s + problems.join(u"; "_s) + u')';
        listed.ok = good && problems.isEmpty();
        listed.json.insert(u"problems"_s, jsonList(problems));
        return listed;
    };
    const std::vector<HandheldReport> handhelds = workOnEach(chosenRoots(false), work, true, notReadyForm);
    if (!anyFound(handhelds))
        return noDevice(report, handhelds);
    QJsonArray list;
    // A report's ok starts as false and notReady leaves it so: one handheld that is not ready
    // among several good ones is enough for WorkFailed.
    bool allGood = true;
    for (const HandheldReport &handheld : handhelds) {
        list.append(handheld.json);
        allGood = allGood && handheld.ok;
    }
    report.insert(u"devices"_s, list);
    return finish(allGood ? ExitCode::Success : ExitCode::WorkFailed, report);
}

namespace {

// What a pair check could not read (problems of the line), and what an interrupted
// update left (in JSON which pair the next update keeps, and its text in note). False
// when the pair was not read.
bool describeCheck(const update::PairCheck &pair, QJsonObject &json, QStringList &problems, QString &note)
{
    // A held or failed check has to return false first, because devices() and verify() dereference
    // pair.state as soon as they get true. An interrupted update does not make the result false;
    // the caller decides whether note is a remark or a problem.
    if (pair.heldBy) {
        problems.append(heldByProblem(*pair.heldBy));
        json.insert(u"busy"_s, true);
        return false;
    }
    if (pair.failure) {
        problems.append(failureText(*pair.failure));
        return false;
    }
    if (pair.interrupted) {
        note = interruptedProblem(*pair.interrupted);
        const bool keepsNew = pair.interrupted->kept == device::InterruptedUpdate::Kept::NewPair;
        json.insert(u"interrupted"_s,
                    QJsonObject{{u"kept"_s, keepsNew ? u"new"_s : u"old"_s},
                                {u"version"_s, jsonTextOrNull(QString::fromLatin1(pair.interrupted->version))}});
    }
    return true;
}

} // namespace

int Updater::devices()
{
    return listHandhelds(u"devices"_s,
                         [this](Handheld &handheld, QJsonObject &json, QString &line, QStringList &problems) {
                             const update::PairCheck pair = update::checkPair(handheld.files(), handheld.identity());
                             QString interrupted;
                             if (!describeCheck(pair, json, problems, interrupted))
                                 return false;
                             const QString state = device::stateName(*pair.state);
                             const QString version = Ansi::toText(pair.version);
                             json.insert(u"version"_s, jsonTextOrNull(version));
                             json.insert(u"pair"_s, state);
                             line += u"  golf.inf "_s + (version.isEmpty() ? u"-"_s : version) + u"  "_s + state;
                             if (!interrupted.isEmpty())
                                 line += u"  ("_s + interrupted + u')';
                             describeCourses(handheld, pair, json, line);
                             // Listing a handheld goes well whatever its pair: verify judges it.
                             return true;
                         },
                         {});
}

// What a whole pair holds, when this PC wrote it; a handheld without a pair holds
// no courses to tell.
void Updater::describeCourses(const Handheld &handheld, const update::PairCheck &pair, QJsonObject &json,
                              QString &line) const
{
    if (*pair.state == device::InstalledPair::State::Absent) {
        json.insert(u"courses"_s, QJsonValue::Null);
        return;
    }
    // The record is looked up by serial number and the digest of the pair on the device. A pair
    // that is not whole is not looked up; coursesText gets whole() as well, since an empty record
    // alone does not tell that case from a whole pair without a record.
    const std::optional<device::UpdateRecord> record = pair.whole()
        ? update::coursesOfDigest(services_.backupsRoot, handheld.identity().strSerialNumber, pair.digest).record
        : std::nullopt;
    json.insert(u"courses"_s, coursesJson(record));
    line += u"  "_s + coursesText(record, pair.whole());
}

int Updater::verify()
{
    return listHandhelds(u"verify"_s,
                         [](Handheld &handheld, QJsonObject &json, QString &line, QStringList &problems) {
                             const update::PairCheck pair = update::checkPair(handheld.files(), handheld.identity());
                             json.insert(u"whole"_s, pair.whole());
                             QString interrupted;
                             if (!describeCheck(pair, json, problems, interrupted))
                                 return false;
                             // devices() only adds this text to the line. Here it joins the
                             // problems, so listHandhelds() marks the handheld as not ok even when
                             // its pair is whole.
                             if (!interrupted.isEmpty())
                                 problems.append(interrupted);
                             json.insert(u"pair"_s, device::stateName(*pair.state));
                             json.insert(u"version"_s, jsonTextOrNull(Ansi::toText(pair.version)));
                             line += u"  "_s + device::stateName(*pair.state);
                             return pair.whole();
                         },
                         {{}, QJsonObject{{u"whole"_s, false}}});
}

// The country list is fetched and stored first, as the window's Update does; its
// failure is told and does not stop the course database.
void Updater::countryListStep(const base::HandheldIdentity &handheld)
{
    const update::DownloadResult result = catalogueExchange({server::RequestType::CountryList}, handheld);
    // A result without a country list counts as not stored, and its reasons can come only from
    // downloadProblems(); a list that arrived but was not stored adds a problem of its own.
    const bool stored = result.countryList && result.countryList->stored();
    QStringList problems = downloadProblems(result);
    if (result.countryList && !stored)
        problems.append(countryListProblem(*result.countryList, services_.storePath));
    // Not empty once this has run, which is how update() tells that the country list was asked
    // for. It is written inside call_once and read after the pool's threads are joined.
    countryListReport_ = QJsonObject{{u"stored"_s, stored}, {u"problems"_s, jsonList(problems)}};
    if (!stored) {
        for (const QString &problem : std::as_const(problems))
            console_.problem(u"country list: "_s + problem);
    }
}

// The reference stays valid after serialLocksMutex_ is released: each mutex lives on the heap
// behind a unique_ptr, so adding other serial numbers does not move it. serialLocksMutex_ covers
// only the lookup and first creation, so a long install under one serial number does not hold up
// the others.
std::mutex &Updater::serialLock(const QByteArray &serial)
{
    const std::lock_guard lock(serialLocksMutex_);
    std::unique_ptr<std::mutex> &held = serialLocks_[serial];
    if (!held)
        held = std::make_unique<std::mutex>();
    return *held;
}

HandheldReport Updater::updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount)
{
    // The first thread to get here fetches the list with its handheld's identity; the others wait
    // in call_once, so no course database is asked for before this step has ended. If the step
    // throws, the flag stays unset and the next handheld tries again.
    std::call_once(countryListOnce_, [&] { countryListStep(handheld.identity()); });
    // Two roots can give the same serial number, and the courses of an update are looked up by it
    // under the backups folder. The lock makes their exchanges and installs follow one another; it
    // is held until the report is built.
    const std::lock_guard oneInstall(serialLock(handheld.identity().strSerialNumber));

    update::UpdateSteps steps(
        {services_.store, base::Turn(), &handheld.sink(), {}, &handheld.installer(), services_.backupsRoot, [this] {
             return courses_;
         }});
    const update::DownloadResult result = runExchange({{server::RequestType::CourseDatabase, 0, courseIds},
                                                       handheld.identity(),
                                                       [courseCount] { return courseCount; }},
                                                      steps, handheld.session(), handheld.sink());

    HandheldReport report;
    QStringList problems = downloadProblems(result);
    // The install read golf.db and golf.inf back before it swapped them in, so its
    // outcome says what the device holds.
    const std::optional<device::InstallOutcome> &install
        = result.database ? result.database->install : std::optional<device::InstallOutcome>();
    // ok needs both an exchange that ran to its close and an install that wrote a pair found
    // Whole. It becomes true only where install holds a value, so the code below may dereference
    // install whenever ok is true.
    if (result.endsWithClose()) {
        if (!install || !install->written || install->pairState != device::InstalledPair::State::Whole)
            problems.append(u"golf.db and golf.inf on the device do not match after the update"_s);
        else
            report.ok = true;
    }
    // Settled before a failure to note the courses can add to problems: such a run still counts as
    // updated, with ok true and the problem in its JSON.
    const bool ok = report.ok;
    report.json = handheld.json();
    report.json.insert(u"ok"_s, ok);
    report.json.insert(u"digest"_s,
                       ok ? QJsonValue(QString::fromLatin1(install->info.digest)) : QJsonValue(QJsonValue::Null));
    report.json.insert(u"version"_s,
                       ok ? QJsonValue(QString::fromLatin1(install->info.version)) : QJsonValue(QJsonValue::Null));
    report.json.insert(u"backup"_s, jsonTextOrNull(install ? install->backupCopy : QString()));
    // The update went through; only what it wrote could not be noted.
    if (result.database && result.database->recordFailure)
        problems.append(u"the courses of this update could not be noted in "_s + services_.backupsRoot + u": "_s
                        + failureText(*result.database->recordFailure));
    report.json.insert(u"problems"_s, jsonList(problems));
    report.line = handheld.line()
        + (ok ? u"  updated  golf.inf "_s + QString::fromLatin1(install->info.version)
              : u"  FAILED  ("_s + problems.join(u"; "_s) + u')');
    return report;
}

// Course ids given in the call are returned as they stand; only those of the stored transfer list
// are checked here. That list is taken whole or not at all: 18 good rows and one bad one give an
// empty result, and update() stops on the problems before a handheld is opened.
QList<qint32> Updater::coursesToWrite(QStringList &problems)
{
    if (!call_.transferList)
        return call_.courseIds;
    QList<qint32> ids;
    QStringList unreadable;
    const QList<catalogue::Course> rows
        = catalogue::ReadTransferList(services_.store, base::Turn(), {},
                                      [&unreadable](const QByteArray &row) { unreadable.append(Ansi::toText(row)); });
    for (const catalogue::Course &row : rows) {
        if (!isCourseId(row.id))
            problems.append(u"the transfer list that the window stored holds the course id %1, which is no course "
                            u"id (%2); choose its courses again in the window"_s.arg(row.id)
                                .arg(courseIdRange()));
        else
            ids.append(row.id);
    }
    for (const QString &row : std::as_const(unreadable))
        problems.append(u"the transfer list that the window stored holds the row \"%1\", which names no course; "
                        u"choose its courses again in the window"_s.arg(row));
    if (rows.isEmpty() && unreadable.isEmpty())
        problems.append(u"the transfer list that the window stored is empty"_s);
    return problems.isEmpty() ? ids : QList<qint32>();
}

int Updater::update()
{
    QJsonObject report{{u"command"_s, u"update"_s}};
    QStringList problems;
    const QList<qint32> ids = coursesToWrite(problems);
    QJsonArray idsJson;
    for (qint32 id : ids)
        idsJson.append(id);
    report.insert(u"courses"_s, idsJson);
    if (!problems.isEmpty())
        return failWork(report, problems);
    // Course ids alone carry no names: the stored transfer list gives those it has.
    const QList<catalogue::Course> stored = catalogue::ReadTransferList(services_.store, base::Turn());
    courses_.clear();
    for (qint32 id : ids) {
        // An id that the stored list lacks gets an empty name. With ids 7 and 12 and a stored row
        // for 7 alone, courses_ becomes 7 with its name and 12 without one, in the order of ids.
        const auto row = std::find_if(stored.begin(), stored.end(), [id](const auto &c) { return c.id == id; });
        courses_.append({id, row != stored.end() ? row->name : QString()});
    }

    const QByteArray courseIds = server::joinCourseIds(ids);
    const QStringList roots = chosenRoots(!call_.allDevices && call_.devices.isEmpty());
    const int courseCount = int(ids.size());
    // inOrder is false, so each handheld's line appears as soon as its update ends, while the JSON
    // list below keeps the order of roots.
    const std::vector<HandheldReport> handhelds
        = workOnEach(roots, [&](Handheld &handheld) { return updateOne(handheld, courseIds, courseCount); }, false,
                     {u"FAILED  "_s, QJsonObject{{u"ok"_s, false}}});
    if (!anyFound(handhelds))
        return noDevice(report, handhelds);
    // Every handheld's request carries its serial number; with none ready, the
    // country list was not asked for.
    report.insert(u"countryList"_s,
                  countryListReport_.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(countryListReport_));
    QJsonArray list;
    int updated = 0;
    for (const HandheldReport &handheld : handhelds) {
        list.append(handheld.json);
        if (handheld.ok)
            ++updated;
    }
    report.insert(u"devices"_s, list);
    // Three handhelds of which one failed give "2 of 3 devices updated" and WorkFailed. A root
    // whose handheld is not there counts among the 3, since each root has a report.
    const QString summary
        = QString::number(updated) + u" of "_s + QString::number(handhelds.size()) + u" devices updated"_s;
    return finish(updated == int(handhelds.size()) ? ExitCode::Success : ExitCode::WorkFailed, report, {summary});
}

HandheldReport Updater::restoreOne(Handheld &handheld)
{
    HandheldReport report;
    report.json = handheld.json();
    const update::RestoreOutcome restored
        = update::restoreKeptCopy(handheld.installer(), handheld.identity(), services_.backupsRoot, call_.backupId);
    report.json.insert(u"backup"_s, jsonTextOrNull(restored.copy));
    const QStringList problems = restoreProblems(restored);
    report.ok = restored.restored();
    // The pair the restore replaced, kept first: restoring it undoes the restore.
    const QString replaced = restored.install ? restored.install->backupCopy : QString();
    // Without an install outcome the version and replacedKeptIn keys are left out; with one whose
    // restore did not succeed, version is null.
    if (restored.install) {
        report.json.insert(u"version"_s,
                           report.ok ? QJsonValue(QString::fromLatin1(restored.install->info.version)) : QJsonValue());
        report.json.insert(u"replacedKeptIn"_s, jsonTextOrNull(replaced));
    }
    report.json.insert(u"ok"_s, report.ok);
    report.json.insert(u"problems"_s, jsonList(problems));
    report.line = handheld.line();
    // Three endings: a failure with its problems, a restore with no copy of a replaced pair to
    // name, and one whose line also names that copy, so that a person can go back to it.
    if (!report.ok)
        report.line += u"  FAILED  ("_s + problems.join(u"; "_s) + u')';
    else if (replaced.isEmpty())
        report.line += u"  restored from "_s + restored.copy;
    else
        report.line += u"  restored from "_s + restored.copy + u"  (the course database it replaced is kept in "_s
            + replaced + u')';
    return report;
}

int Updater::restore()
{
    QJsonObject report{{u"command"_s, u"restore"_s}};
    const std::vector<HandheldReport> handhelds
        = workOnEach(chosenRoots(true), [this](Handheld &handheld) { return restoreOne(handheld); }, true,
                     {u"FAILED  "_s, QJsonObject{{u"ok"_s, false}}});
    if (!anyFound(handhelds))
        return noDevice(report, handhelds);
    // front() exists here, because anyFound() is false for an empty list.
    report.insert(u"device"_s, handhelds.front().json);
    return finish(handhelds.front().ok ? ExitCode::Success : ExitCode::WorkFailed, report);
}

} // namespace cli
