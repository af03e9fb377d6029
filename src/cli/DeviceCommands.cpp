#include "Updater.h"

#include "base/Ansi.h"
#include "base/Failure.h"
#include "catalogue/CourseLists.h"
#include "cli/ReportText.h"
#include "device/InstalledPair.h"
#include "update/HandheldSteps.h"
#include "update/UpdateSteps.h"

#include <QJsonArray>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

bool anyAnswers(const std::vector<std::unique_ptr<Handheld>> &handhelds)
{
    for (const auto &handheld : handhelds) {
        if (handheld->answers())
            return true;
    }
    return false;
}

QStringList handheldProblems(const Handheld &handheld)
{
    if (!handheld.hasDevice())
        return {u"the device does not answer"_s};
    return connectProblems(handheld.connection());
}

} // namespace

QStringList Updater::chosenRoots(bool firstOnly) const
{
    if (!call_.devices.isEmpty())
        return call_.devices;
    const QStringList found = services_.discoverDevices ? services_.discoverDevices() : QStringList();
    if (firstOnly && !found.isEmpty())
        return {found.first()};
    return found;
}

Updater::Handhelds Updater::connectHandhelds(const QStringList &roots)
{
    Handhelds handhelds;
    for (const QString &root : roots) {
        auto handheld = std::make_unique<Handheld>(root, openHandheld(root), session_, sink_);
        if (services_.today && handheld->hasDevice())
            handheld->installer().setToday(services_.today);
        handheld->connect();
        handhelds.push_back(std::move(handheld));
    }
    return handhelds;
}

QJsonObject Updater::handheldJson(const Handheld &handheld) const
{
    QJsonObject json{{u"device"_s, handheld.root()}};
    json.insert(u"serial"_s,
                handheld.ready() ? QJsonValue(Ansi::toText(handheld.identity().strSerialNumber))
                                 : QJsonValue(QJsonValue::Null));
    json.insert(u"answers"_s, handheld.answers());
    return json;
}

QString Updater::handheldLine(const Handheld &handheld) const
{
    const QString serial = handheld.ready() ? Ansi::toText(handheld.identity().strSerialNumber).trimmed() : u"-"_s;
    return handheld.root() + u"  "_s + serial;
}

int Updater::listHandhelds(const QString &command, const DescribePair &describe)
{
    const Handhelds handhelds = connectHandhelds(chosenRoots(false));
    QJsonObject report{{u"command"_s, command}};
    if (!anyAnswers(handhelds))
        return noDevice(report);
    QJsonArray list;
    QStringList text;
    bool allGood = true;
    for (const auto &handheld : handhelds) {
        QJsonObject json = handheldJson(*handheld);
        QString line = handheldLine(*handheld);
        QStringList problems = handheldProblems(*handheld);
        const bool good = describe(*handheld, json, line, problems);
        if (!problems.isEmpty())
            line += u"  ("_s + problems.join(u"; "_s) + u')';
        allGood = allGood && good && problems.isEmpty();
        json.insert(u"problems"_s, jsonList(problems));
        list.append(json);
        text.append(line);
    }
    report.insert(u"devices"_s, list);
    return finish(allGood ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

namespace {

// What a pair check could not read (problems of the line), and what an interrupted
// update left (in JSON which pair the next update keeps, and its text in note). False
// when the pair was not read.
bool describeCheck(const update::PairCheck &pair, QJsonObject &json, QStringList &problems, QString &note)
{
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
    return listHandhelds(u"devices"_s, [](Handheld &handheld, QJsonObject &json, QString &line, QStringList &problems) {
        if (!handheld.ready())
            return false;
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
        // Listing a handheld goes well whatever its pair: verify judges it.
        return true;
    });
}

int Updater::verify()
{
    return listHandhelds(u"verify"_s, [](Handheld &handheld, QJsonObject &json, QString &line, QStringList &problems) {
        json.insert(u"whole"_s, false);
        if (!handheld.ready())
            return false;
        const update::PairCheck pair = update::checkPair(handheld.files(), handheld.identity());
        json.insert(u"whole"_s, pair.whole());
        QString interrupted;
        if (!describeCheck(pair, json, problems, interrupted))
            return false;
        if (!interrupted.isEmpty())
            problems.append(interrupted);
        json.insert(u"pair"_s, device::stateName(*pair.state));
        json.insert(u"version"_s, jsonTextOrNull(Ansi::toText(pair.version)));
        line += u"  "_s + device::stateName(*pair.state);
        return pair.whole();
    });
}

// The country list is fetched and stored first, as the window's Update does; its
// failure is told and does not stop the course database.
void Updater::countryListStep(const base::HandheldIdentity &handheld, QJsonObject &report)
{
    const update::DownloadResult result = catalogueExchange({server::RequestType::CountryList}, handheld);
    const bool stored = result.countryList && result.countryList->stored();
    QStringList problems = downloadProblems(result);
    if (result.countryList && !stored)
        problems.append(countryListProblem(*result.countryList));
    report.insert(u"countryList"_s, QJsonObject{{u"stored"_s, stored}, {u"problems"_s, jsonList(problems)}});
    if (!call_.json && !stored) {
        for (const QString &problem : problems)
            services_.err << u"corvane-update: country list: "_s << problem << '\n';
    }
}

QJsonObject Updater::updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount, bool &ok)
{
    QJsonObject json = handheldJson(handheld);
    ok = false;
    if (!handheld.ready()) {
        json.insert(u"ok"_s, false);
        json.insert(u"problems"_s, jsonList(handheldProblems(handheld)));
        return json;
    }
    update::UpdateSteps steps(
        {services_.store, base::Turn(), &sink_, {}, &handheld.installer(), services_.backupsRoot});
    sink_.setSubject(handheld.root());
    const update::DownloadResult result = runExchange({{server::RequestType::CourseDatabase, 0, courseIds},
                                                       handheld.identity(),
                                                       [courseCount] { return courseCount; }},
                                                      steps);
    sink_.setSubject({});

    QStringList problems = downloadProblems(result);
    // The install read golf.db and golf.inf back before it swapped them in, so its
    // outcome says what the device holds.
    const std::optional<device::InstallOutcome> &install
        = result.database ? result.database->install : std::optional<device::InstallOutcome>();
    if (result.endsWithClose()) {
        if (!install || !install->written || install->pairState != device::InstalledPair::State::Whole)
            problems.append(u"golf.db and golf.inf on the device do not match after the update"_s);
        else
            ok = true;
    }
    json.insert(u"ok"_s, ok);
    json.insert(u"digest"_s, ok ? QJsonValue(QString::fromLatin1(install->info.digest)) : QJsonValue(QJsonValue::Null));
    json.insert(u"version"_s,
                ok ? QJsonValue(QString::fromLatin1(install->info.version)) : QJsonValue(QJsonValue::Null));
    json.insert(u"backup"_s, jsonTextOrNull(install ? install->backupCopy : QString()));
    json.insert(u"problems"_s, jsonList(problems));
    return json;
}

int Updater::update()
{
    QJsonObject report{{u"command"_s, u"update"_s}};
    QList<qint32> ids = call_.courseIds;
    if (call_.transferList) {
        for (const catalogue::Course &row : catalogue::ReadTransferList(services_.store, base::Turn()))
            ids.append(row.id);
        if (ids.isEmpty()) {
            report.insert(u"courses"_s, QJsonArray());
            return failWork(report, {u"the transfer list that the window stored is empty"_s});
        }
    }
    QJsonArray idsJson;
    for (qint32 id : ids)
        idsJson.append(id);
    report.insert(u"courses"_s, idsJson);

    const Handhelds handhelds = connectHandhelds(chosenRoots(!call_.allDevices && call_.devices.isEmpty()));
    if (!anyAnswers(handhelds))
        return noDevice(report);
    // The country list goes with the serial number of the first handheld, as the
    // window sends the one it is connected to.
    base::HandheldIdentity first;
    for (const auto &handheld : handhelds) {
        if (handheld->ready()) {
            first = handheld->identity();
            break;
        }
    }
    countryListStep(first, report);

    const QByteArray courseIds = server::joinCourseIds(ids);
    QJsonArray list;
    QStringList text;
    int updated = 0;
    for (const auto &handheld : handhelds) {
        bool ok = false;
        const QJsonObject json = updateOne(*handheld, courseIds, int(ids.size()), ok);
        list.append(json);
        QString line = handheldLine(*handheld);
        if (ok)
            line += u"  updated  golf.inf "_s + json.value(u"version"_s).toString();
        else
            line += u"  FAILED  ("_s + json.value(u"problems"_s).toVariant().toStringList().join(u"; "_s) + u')';
        text.append(line);
        if (ok)
            ++updated;
    }
    report.insert(u"devices"_s, list);
    text.append(QString::number(updated) + u" of "_s + QString::number(handhelds.size()) + u" devices updated"_s);
    return finish(updated == int(handhelds.size()) ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

QJsonObject Updater::restoreOne(Handheld &handheld, bool &ok)
{
    QJsonObject json = handheldJson(handheld);
    ok = false;
    QStringList problems = handheldProblems(handheld);
    if (!handheld.ready()) {
        json.insert(u"problems"_s, jsonList(problems));
        return json;
    }
    const update::RestoreOutcome restored
        = update::restoreNewestCopy(handheld.installer(), handheld.identity(), services_.backupsRoot);
    json.insert(u"backup"_s, jsonTextOrNull(restored.copy));
    problems.append(restoreProblems(restored));
    ok = restored.restored();
    if (restored.install)
        json.insert(u"version"_s, ok ? QJsonValue(QString::fromLatin1(restored.install->info.version)) : QJsonValue());
    json.insert(u"ok"_s, ok);
    json.insert(u"problems"_s, jsonList(problems));
    return json;
}

int Updater::restore()
{
    QJsonObject report{{u"command"_s, u"restore"_s}};
    const Handhelds handhelds = connectHandhelds(chosenRoots(true));
    if (!anyAnswers(handhelds))
        return noDevice(report);
    bool ok = false;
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
