/*
 * Carries out the commands that work on handhelds: listing, verifying, updating and restoring.
 * Each one picks the device roots, connects to them, gives up with noDevice() if none answers, and
 * then handles the handhelds in turn. A problem with one handheld is put into its own JSON object
 * and text line and does not keep the others from being handled. The exit status is a success only
 * when every handheld passed the test of that command. For an update, the country list is fetched
 * once before the first handheld is written.
 */
#include "Updater.h"

#include "base/Ansi.h"
#include "base/Failure.h"
#include "cli/ReportText.h"
#include "cli/ServerExchange.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"
#include "device/PairBackups.h"
#include "i18n/DeviceTexts.h"
#include "i18n/ServerTexts.h"
#include "server/UpdateSteps.h"

#include <QJsonArray>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// Gathers what went wrong while connecting, one line for each problem. An empty result means that
// the handheld answers, is ready and had nothing to report.
QStringList handheldProblems(Handheld &handheld)
{
    QStringList problems;
    for (const QString &shown : handheld.connection().messages)
        problems.append(oneLine(shown));
    // A serial file that the device failed to read is told with the device's error,
    // beside the window's message, which says only that there is no serial number.
    if (const std::optional<base::Failure> &failure = handheld.connection().failure)
        problems.append(QString::number(failure->number()) + u' ' + failure->description());
    // Silence is told in addition to the messages collected so far. The missing serial file is
    // named only when nothing else explains why the handheld is not ready, so the same fault is
    // not told twice.
    if (!handheld.answers())
        problems.append(u"the device does not answer"_s);
    else if (problems.isEmpty() && !handheld.ready())
        problems.append(oneLine(QString::fromUtf16(i18n::kSerialFileNotFound)));
    return problems;
}

// One answering handheld is enough to go on; silent ones are then reported on their own lines. An
// empty list gives false, so finding no device and getting no answer both end in noDevice().
bool anyAnswers(const std::vector<std::unique_ptr<Handheld>> &handhelds)
{
    for (const auto &handheld : handhelds) {
        if (handheld->answers())
            return true;
    }
    return false;
}

} // namespace

// Folders given with --device win and are returned in full, whatever firstOnly says; the flag cuts
// down only what discovery found. Without a discovery function the list is empty.
QStringList Updater::chosenRoots(bool firstOnly) const
{
    if (!call_.devices.isEmpty())
        return call_.devices;
    const QStringList found = services_.discoverDevices ? services_.discoverDevices() : QStringList();
    if (firstOnly && !found.isEmpty())
        return {found.first()};
    return found;
}

// Returns one Handheld for each root, in the same order, including those that could not be
// reached. Callers must therefore test ready() before working on one.
std::vector<std::unique_ptr<Handheld>> Updater::connectHandhelds(const QStringList &roots)
{
    std::vector<std::unique_ptr<Handheld>> handhelds;
    for (const QString &root : roots) {
        auto handheld = std::make_unique<Handheld>(root, openHandheld(root), session_, base::Turn(), live_);
        // The date source is handed over before connect(), and only where there is a device to
        // hand it to.
        if (services_.today && handheld->hasDevice())
            handheld->link().setToday(services_.today);
        handheld->connect();
        handhelds.push_back(std::move(handheld));
    }
    return handhelds;
}

QJsonObject Updater::handheldJson(Handheld &handheld) const
{
    QJsonObject json{{u"device"_s, handheld.root()}};
    // Null stands for a serial number that could not be read. Before ready() is true the session's
    // serial number is not used.
    json.insert(u"serial"_s,
                handheld.ready() ? QJsonValue(Ansi::toText(handheld.session().strSerialNumber))
                                 : QJsonValue(QJsonValue::Null));
    json.insert(u"answers"_s, handheld.answers());
    return json;
}

QString Updater::handheldLine(Handheld &handheld) const
{
    // The serial number is trimmed for the terminal only; handheldJson() gives it as it is in the
    // session.
    const QString serial = handheld.ready() ? Ansi::toText(handheld.session().strSerialNumber).trimmed() : u"-"_s;
    return handheld.root() + u"  "_s + serial;
}

// What a handheld that cannot be worked on shows.
int Updater::devices()
{
    // Lists each chosen handheld, so discovery is not cut down to the first one.
    const std::vector<std::unique_ptr<Handheld>> handhelds = connectHandhelds(chosenRoots(false));
    QJsonObject report{{u"command"_s, u"devices"_s}};
    if (!anyAnswers(handhelds))
        return noDevice(report);
    QJsonArray list;
    QStringList text;
    bool allRead = true;
    for (const auto &handheld : handhelds) {
        QJsonObject json = handheldJson(*handheld);
        QString line = handheldLine(*handheld);
        QStringList problems = handheldProblems(*handheld);
        if (handheld->ready()) {
            // The failure is caught inside the loop, so a handheld whose files cannot be read gets
            // a problem in its line and the next one is still listed.
            try {
                const device::InstalledPair pair
                    = device::readInstalledPair(handheld->ce(), handheld->session().strDeviceDbFolder);
                const QString state = device::stateName(pair.state(handheld->session().strSerialNumber));
                const QString version = Ansi::toText(pair.version());
                json.insert(u"version"_s, jsonTextOrNull(version));
                json.insert(u"pair"_s, state);
                // A missing version is shown as "-" in the text and goes through jsonTextOrNull()
                // in the JSON.
                line += u"  golf.inf "_s + (version.isEmpty() ? u"-"_s : version) + u"  "_s + state;
            } catch (const base::Failure &failure) {
                problems.append(QString::number(failure.number()) + u' ' + failure.description());
            }
        }
        if (!problems.isEmpty()) {
            // The status tells whether everything could be read, not whether the files match. A
            // handheld whose golf.db and golf.inf do not belong together is listed with that
            // state, and the command can still succeed; verify() is the one that fails for it.
            allRead = false;
            line += u"  ("_s + problems.join(u"; "_s) + u')';
        }
        json.insert(u"problems"_s, jsonList(problems));
        list.append(json);
        text.append(line);
    }
    report.insert(u"devices"_s, list);
    return finish(allRead ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

int Updater::verify()
{
    const std::vector<std::unique_ptr<Handheld>> handhelds = connectHandhelds(chosenRoots(false));
    QJsonObject report{{u"command"_s, u"verify"_s}};
    if (!anyAnswers(handhelds))
        return noDevice(report);
    QJsonArray list;
    QStringList text;
    bool allWhole = true;
    for (const auto &handheld : handhelds) {
        QJsonObject json = handheldJson(*handheld);
        QString line = handheldLine(*handheld);
        QStringList problems = handheldProblems(*handheld);
        // Stays false unless the pair is read and found whole, so a handheld that is not ready or
        // fails during the read counts against the result.
        bool whole = false;
        if (handheld->ready()) {
            try {
                const device::InstalledPair pair
                    = device::readInstalledPair(handheld->ce(), handheld->session().strDeviceDbFolder);
                const device::InstalledPair::State state = pair.state(handheld->session().strSerialNumber);
                whole = state == device::InstalledPair::State::Whole;
                json.insert(u"pair"_s, device::stateName(state));
                json.insert(u"version"_s, jsonTextOrNull(Ansi::toText(pair.version())));
                line += u"  "_s + device::stateName(state);
            } catch (const base::Failure &failure) {
                problems.append(QString::number(failure.number()) + u' ' + failure.description());
            }
        }
        if (!problems.isEmpty())
            line += u"  ("_s + problems.join(u"; "_s) + u')';
        // Only the state of the pair decides the exit status here. Problems are shown, but a
        // handheld with a whole pair passes in spite of them.
        allWhole = allWhole && whole;
        json.insert(u"whole"_s, whole);
        json.insert(u"problems"_s, jsonList(problems));
        list.append(json);
        text.append(line);
    }
    report.insert(u"devices"_s, list);
    return finish(allWhole ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

// The country list is fetched and stored first, as the window's Update does; its
// failure is told and does not stop the course database.
bool Updater::countryListStep(base::Session &session, QJsonObject &report)
{
    // This step has its own messages and status, apart from those of the handhelds, so a country
    // list problem does not turn up among the problems of a device.
    TerminalMessages messages;
    TerminalStatus status(live_);
    CatalogueSteps steps(services_.store, session, messages);
    Exchange exchange{session, steps, messages, status, progress_};
    const server::DownloadResult result = runExchange(exchange, services_.endpoint, {1, 0, {}});
    const bool stored = result.countryList && result.countryList->stored();
    QStringList problems = exchangeProblems(messages, result);
    // An answer that is not a list is explained by this sentence in place of the status caption.
    // Other failures to store add the caption to what exchangeProblems() found.
    if (result.countryList && result.countryList->outcome == catalogue::CountryListStore::Outcome::NotAList)
        problems.append(u"the server's answer is not a country list; the stored list stays as it was"_s);
    else if (!stored)
        problems.append(captionLines(result.status));
    report.insert(u"countryList"_s, QJsonObject{{u"stored"_s, stored}, {u"problems"_s, jsonList(problems)}});
    // With --json the problems are only in the report; otherwise they go to the error stream, one
    // line each, and leave the list of devices alone.
    if (!call_.json && !stored) {
        for (const QString &problem : problems)
            services_.err << u"corvane-update: country list: "_s << problem << '\n';
    }
    return stored;
}

// Returns the handheld's part of the report and sets ok only after the exchange ended properly and
// the installed pair was found whole. The caller counts ok and does not need to look into the JSON
// for it.
QJsonObject Updater::updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount, bool &ok)
{
    QJsonObject json = handheldJson(handheld);
    ok = false;
    if (!handheld.ready()) {
        json.insert(u"ok"_s, false);
        json.insert(u"problems"_s, jsonList(handheldProblems(handheld)));
        return json;
    }
    base::Session &session = handheld.session();
    // The steps get the address of this object, so it has to be declared before them and live
    // until the exchange is over.
    device::BackupBeforeUpdate backup(handheld.ce(), session, base::Turn(), handheld.messages(), services_.backupsRoot);
    server::UpdateSteps steps(
        {services_.store, session, base::Turn(), handheld.messages(), nullptr, &handheld.link(), &backup});
    Exchange exchange{session, steps, handheld.messages(), handheld.status(), handheld.progress()};
    // Sends the ids as one text together with a function that gives their number; the function
    // holds its own copy of courseCount.
    const server::DownloadResult result
        = runExchange(exchange, services_.endpoint, {3, 0, courseIds, [courseCount] { return courseCount; }});

    QStringList problems = exchangeProblems(handheld.messages(), result);
    // The install read golf.db and golf.inf back before it swapped them in, so its
    // result says what the device holds; the run's outcome says what the owner saw.
    const std::optional<device::InstallResult> &install
        = result.database ? result.database->install : std::optional<device::InstallResult>();
    // Both tests are needed. An exchange that did not end with a close is a failure even if files
    // were written, and one that did is still a failure if there was no install or the pair does
    // not match.
    if (!result.endsWithClose())
        problems.append(captionLines(result.status));
    else if (!install || !install->written || install->pairState != device::InstalledPair::State::Whole)
        problems.append(u"golf.db and golf.inf on the device do not match after the update"_s);
    else
        ok = true;
    json.insert(u"ok"_s, ok);
    json.insert(u"status"_s, captionLines(result.status).join(u' '));
    // ok can only be true when install has a value, so it guards the access here and for the
    // version below.
    json.insert(u"digest"_s, ok ? QJsonValue(QString::fromLatin1(install->info.digest)) : QJsonValue(QJsonValue::Null));
    json.insert(u"version"_s,
                ok ? QJsonValue(QString::fromLatin1(install->info.version)) : QJsonValue(QJsonValue::Null));
    // Reported after a failure too, as long as there was an install, so the owner can find the
    // copy.
    json.insert(u"backup"_s, jsonTextOrNull(install ? install->backupCopy : QString()));
    json.insert(u"problems"_s, jsonList(problems));
    return json;
}

int Updater::update()
{
    QJsonObject report{{u"command"_s, u"update"_s}};
    // The ids come from one source only, because the command line refuses --courses together with
    // --transfer-list.
    QList<qint32> ids = call_.courseIds;
    if (call_.transferList) {
        for (const catalogue::Course &row : catalogue::ReadTransferList(services_.store, base::Turn()))
            ids.append(row.id);
        // Ends before any handheld is connected or the server is asked.
        if (ids.isEmpty()) {
            report.insert(u"courses"_s, QJsonArray());
            return failWork(report, captionLines(i18n::pick(i18n::kNoCoursesSelected, session_.intLanguage)));
        }
    }
    QJsonArray idsJson;
    QByteArray courseIds;
    for (qint32 id : ids) {
        idsJson.append(id);
        // Joins the ids with commas and no spaces: 12 and 7 become "12,7". The order is the one
        // they were given or stored in.
        courseIds += (courseIds.isEmpty() ? QByteArray() : ","_ba) + QByteArray::number(id);
    }
    report.insert(u"courses"_s, idsJson);

    // With neither --all nor --device only the first handheld found is updated, so a second one is
    // not overwritten unasked.
    const std::vector<std::unique_ptr<Handheld>> handhelds
        = connectHandhelds(chosenRoots(!call_.allDevices && call_.devices.isEmpty()));
    if (!anyAnswers(handhelds))
        return noDevice(report);
    // The country list goes with the serial number of the first handheld, as the
    // window sends the one it is connected to.
    base::Session countrySession = session_;
    for (const auto &handheld : handhelds) {
        if (handheld->ready()) {
            // Changes the copy of the session only. If no handheld is ready, the copy keeps the
            // serial number it had from session_.
            countrySession.strSerialNumber = handheld->session().strSerialNumber;
            break;
        }
    }
    // The result is not used here: a failure is already in the report and does not change the exit
    // status.
    countryListStep(countrySession, report);

    QJsonArray list;
    QStringList text;
    int updated = 0;
    for (const auto &handheld : handhelds) {
        bool ok = false;
        // Handhelds that are not ready go through here as well. updateOne() returns early for them
        // with ok false, so they count as failed and are not passed over.
        const QJsonObject json = updateOne(*handheld, courseIds, int(ids.size()), ok);
        list.append(json);
        QString line = handheldLine(*handheld) + (ok ? u"  updated"_s : u"  FAILED"_s);
        // The problems are read back from the JSON object, so the text line and the report show
        // the same ones.
        const QStringList problems = json.value(u"problems"_s).toVariant().toStringList();
        if (ok)
            line += u"  "_s + json.value(u"status"_s).toString();
        else
            line += u"  ("_s + problems.join(u"; "_s) + u')';
        text.append(line);
        if (ok)
            ++updated;
    }
    report.insert(u"devices"_s, list);
    text.append(QString::number(updated) + u" of "_s + QString::number(handhelds.size()) + u" devices updated"_s);
    // Compared with all connected handhelds: one updated out of two prints "1 of 2 devices
    // updated" and still ends as failed work.
    return finish(updated == int(handhelds.size()) ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

// Puts the newest kept copy back through the same install that writes an updated database. The
// device is left alone until the copy has been found, read and checked.
QJsonObject Updater::restoreOne(Handheld &handheld, bool &ok)
{
    QJsonObject json = handheldJson(handheld);
    ok = false;
    QStringList problems = handheldProblems(handheld);
    if (!handheld.ready()) {
        json.insert(u"problems"_s, jsonList(problems));
        return json;
    }
    base::Session &session = handheld.session();
    const device::PairBackups backups(services_.backupsRoot);
    // Copies are looked up by serial number, which is why the handheld must be ready first.
    const QString copy = backups.newest(session.strSerialNumber);
    json.insert(u"backup"_s, jsonTextOrNull(copy));
    if (copy.isEmpty()) {
        problems.append(u"no copy of this device's course database is kept in "_s
                        + backups.deviceFolder(session.strSerialNumber));
        json.insert(u"problems"_s, jsonList(problems));
        return json;
    }
    try {
        const QByteArray database = readLocalFile(copy + u"/golf.db"_s);
        const device::InfoFile info = device::InfoFile::parse(readLocalFile(copy + u"/golf.inf"_s));
        // The digest is worked out anew from the copied golf.db and this handheld's serial number
        // and compared with the one in the copied golf.inf. It has to come before the install,
        // which would otherwise put a damaged database on the device.
        if (info.digest != device::pairDigest(database, session.strSerialNumber)) {
            problems.append(u"the kept copy in "_s + copy + u" is damaged; the device is left as it is"_s);
        } else {
            // golf.inf is written anew with the date of the copy, so it comes back as it was.
            if (const std::optional<QDate> date = device::dateOfInfoVersion(info.version))
                handheld.link().setToday([day = *date] { return day; });
            // The install reads both files back before it swaps them in, against the
            // bytes of the copy: what it says it wrote is on the device.
            const device::InstallResult installed = handheld.link().installCourseDatabase(copy + u"/golf.db"_s);
            // The bare failure is added only when the install brought no messages of its own, so
            // one fault is not told in two ways.
            if (installed.failure && installed.messages.isEmpty())
                problems.append(QString::number(installed.failure->number()) + u' ' + installed.failure->description());
            for (const QString &shown : installed.messages)
                problems.append(oneLine(shown));
            ok = installed.written;
            // A failed install that left no explanation at all still gets one, so the FAILED line
            // does not end in empty brackets.
            if (!ok && problems.isEmpty())
                problems.append(captionLines(i18n::pick(i18n::kDeviceDisconnected, session.intLanguage)));
            json.insert(u"version"_s, ok ? QJsonValue(QString::fromLatin1(installed.info.version)) : QJsonValue());
        }
    } catch (const base::Failure &failure) {
        // Covers reading the kept files as well as the install, so a missing golf.inf in the copy
        // becomes a problem of this handheld and does not end the program.
        problems.append(QString::number(failure.number()) + u' ' + failure.description());
    }
    // The list began with the problems from connecting, and the install may bring up the same
    // message again.
    problems.removeDuplicates();
    json.insert(u"ok"_s, ok);
    json.insert(u"problems"_s, jsonList(problems));
    return json;
}

int Updater::restore()
{
    QJsonObject report{{u"command"_s, u"restore"_s}};
    // Restore works on one handheld only: the command line allows at most one --device, and
    // discovery is cut down to its first find.
    const std::vector<std::unique_ptr<Handheld>> handhelds = connectHandhelds(chosenRoots(true));
    if (!anyAnswers(handhelds))
        return noDevice(report);
    bool ok = false;
    // front() exists because anyAnswers() has returned true, which an empty list cannot do. As
    // there is at most one handheld, it is also the one that answered.
    const QJsonObject json = restoreOne(*handhelds.front(), ok);
    report.insert(u"device"_s, json);
    QString line = handheldLine(*handhelds.front());
    if (ok)
        line += u"  restored from "_s + json.value(u"backup"_s).toString();
    else
        line += u"  FAILED  ("_s + json.value(u"problems"_s).toVariant().toStringList().join(u"; "_s) + u')';
    return finish(ok ? ExitCode::Success : ExitCode::WorkFailed, report, {line});
}

} // namespace cli
