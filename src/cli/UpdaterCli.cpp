/*
 * Turns one command line into an exit status. runCommandLine answers help, version and usage
 * errors itself; otherwise it builds an Updater, whose run first calls prepare and then the
 * handler of the parsed command. prepare sets up what later steps rest on: the run's own temporary
 * folder, the session's language and the password that openHandheld offers to a locked device.
 * failWork and noDevice end in finish, which writes the outcome as JSON or as text and hands back
 * the exit code.
 */
#include "UpdaterCli.h"

#include "cli/CommandLine.h"
#include "cli/PasswordFile.h"
#include "cli/ReportText.h"
#include "cli/Updater.h"
#include "device/DeviceDiscovery.h"
#include "device/FolderDevice.h"
#include "device/rapi/LinkDevice.h"
#include "i18n/LanguageSettings.h"
#include "update/UpdateSteps.h"
#include "workspace/RunFolder.h"
#include "workspace/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// Creating a run folder and sweeping up ended ones must use the same prefix, or leftovers would no
// longer be found.
const QString kRunFolderPrefix = u"corvane-update"_s;

QString versionText()
{
    return u"corvane-update "_s + QStringLiteral(CORVANE_VERSION);
}

} // namespace

Updater::Updater(const Invocation &call, CliServices &services)
    : call_(call)
    , services_(services)
    , console_(services.out, services.err, services.errIsTerminal && !call.json, call.json)
    , sink_(console_, {})
{
}

// Only one of the two forms is used: a JSON run drops text, a text run drops report. Returning
// code lets a caller end with finish as its last statement.
int Updater::finish(int code, QJsonObject report, const QStringList &text)
{
    if (call_.json) {
        report.insert(u"ok"_s, code == ExitCode::Success);
        report.insert(u"exitCode"_s, code);
        if (!warnings_.isEmpty())
            report.insert(u"warnings"_s, jsonList(warnings_));
        console_.write(QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)));
    } else {
        for (const QString &line : text)
            console_.reportLine(line);
    }
    console_.flush();
    return code;
}

// The work failed: the problems are the report.
int Updater::failWork(QJsonObject report, const QStringList &problems)
{
    // A text run drops the report in finish, so the problems must also go to the console here.
    for (const QString &problem : problems)
        console_.problem(problem);
    report.insert(u"problems"_s, jsonList(problems));
    return finish(ExitCode::WorkFailed, report);
}

int Updater::noDevice(QJsonObject report, const std::vector<HandheldReport> &handhelds)
{
    // Handhelds named, or found, that are not there each say why; the discovery
    // finding none is the one problem otherwise, and where the link's sockets turned
    // this user away, that is why.
    QStringList problems;
    QJsonArray list;
    for (const HandheldReport &handheld : handhelds) {
        problems += handheld.problems;
        list.append(handheld.json);
    }
    if (handhelds.empty()) {
        const QString refused = qEnvironmentVariableIsEmpty("CORVANE_DEVICE_ROOT")
            ? rapi::refusedSocketsAdvice(rapi::refusedSockets(rapi::cableSocketsThisMachine()))
            : QString();
        problems.append(refused.isEmpty() ? u"no Corvane Ride handheld found"_s : refused);
        console_.problem(problems.first());
    } else {
        report.insert(u"devices"_s, list);
    }
    report.insert(u"problems"_s, jsonList(problems));
    return finish(ExitCode::NoDevice, report);
}

// An empty list means success; otherwise it holds the one problem that stopped the preparation,
// and the later steps have not run.
QStringList Updater::prepare()
{
    // Each run works in a private folder of its own below the workspace, so neither
    // the window nor a second command line can meet its temporary files.
    QDir().mkpath(services_.tempFolder);
    QFile::setPermissions(services_.tempFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // What runs that were killed left behind goes first; a live run's folder stays.
    workspace::removeEndedRunFolders(services_.tempFolder, kRunFolderPrefix);
    QString why;
    temp_ = workspace::RunFolder::create(services_.tempFolder, kRunFolderPrefix, &why);
    if (!temp_)
        return {u"the temporary folder "_s + services_.tempFolder + u" cannot be used: "_s + why};
    const workspace::TempFolderStart started = workspace::InitTempFolder(session_, temp_->path() + u'/');
    if (!started.ok())
        return {u"the temporary files "_s + started.rawPath + u" and "_s + started.cleanedPath
                + u" cannot be removed: "_s + failureText(*started.failure)};
    // The language goes with every request, as the window sends it; the texts of
    // corvane-update stay English.
    i18n::LanguageSettings(services_.store, session_).ReadStoredLanguage();
    QString problem;
    if (!readPasswordFile(&problem))
        return {problem};
    // Reading the password file can add a warning, so they are printed after it. They do not stop
    // the run; a JSON report repeats them in finish.
    for (const QString &warning : std::as_const(warnings_))
        console_.problem(u"warning: "_s + warning);
    return {};
}

// No file named counts as success and leaves password_ as it was. On false, the caller passes on
// what readPassword put in problem.
bool Updater::readPasswordFile(QString *problem)
{
    if (call_.passwordFile.isEmpty())
        return true;
    std::optional<PasswordFile> read = readPassword(call_.passwordFile, problem);
    if (!read)
        return false;
    password_ = std::move(read->password);
    if (!read->warning.isEmpty())
        warnings_.append(read->warning);
    return true;
}

// A name that is not a link name goes to services_.openDevice, and the password and cable state
// play no part. What went wrong comes back in problems.
OpenedDevice Updater::openHandheld(const QString &name)
{
    OpenedDevice opened;
    if (!device::isLinkName(name)) {
        opened.device = services_.openDevice(name);
        if (!opened.device)
            opened.problems.append(folderProblem(name));
        return opened;
    }
    QStringList told;
    device::LinkSeams seams;
    // The password was read beforehand, so the question is answered without prompting. tell writes
    // to a local list, so the seams must not be used after this function returns.
    seams.askPassword = [this](const QString &) { return password_; };
    seams.tell = [&told](const QString &text) { told.append(text); };
    device::LinkOpening link = device::openLinkHandheld(name, seams);
    opened.device = std::move(link.device);
    opened.present = link.onCable;
    switch (link.ready) {
    case device::LinkReady::Open:
        break;
    case device::LinkReady::Declined:
        opened.problems.append(name + u" is locked with a password: --password-file FILE unlocks it"_s);
        break;
    case device::LinkReady::Rejected:
        opened.problems.append(u"wrong password: "_s + name + u" did not accept the password in "_s
                               + call_.passwordFile);
        break;
    // Only here are the collected texts passed on; Declined and Rejected have wording of their own
    // that names the password option or file.
    case device::LinkReady::Failed:
        opened.problems += told;
        break;
    }
    return opened;
}

int Updater::run()
{
    const QStringList problems = prepare();
    if (!problems.isEmpty())
        return failWork({}, problems);
    // The command is followed without a null test, so the parser must set one whenever it reports
    // neither help, version nor a usage error.
    return (this->*call_.command->handler)();
}

update::DownloadResult Updater::runExchange(const update::DownloadRequest &request, update::DownloadSteps &steps,
                                            const base::Session &session, update::UpdateSink &sink)
{
    update::DownloadDriver driver({session, base::Turn(), sink, steps}, services_.endpoint);
    return driver.DownloadData(request);
}

update::DownloadResult Updater::catalogueExchange(const server::Request &request,
                                                  const base::HandheldIdentity &handheld)
{
    update::UpdateSteps steps({services_.store, base::Turn(), &sink_});
    return runExchange({request, handheld}, steps, session_, sink_);
}

std::unique_ptr<device::WindowsCE> openFolderDevice(const QString &root)
{
    if (!QFileInfo(root).isDir())
        return nullptr;
    // The path is made absolute, so a later change of the current folder does not matter: card
    // given in /mnt becomes /mnt/card.
    return std::make_unique<device::FolderDevice>(QFileInfo(root).absoluteFilePath());
}

int runCommandLine(const QStringList &arguments, CliServices &services)
{
    const Invocation call = parseCommandLine(arguments);
    // A usage error outranks help, but version is tested before it and so outranks the error.
    if (call.help && call.usageError.isEmpty()) {
        services.out << usageText(call.command);
        services.out.flush();
        return ExitCode::Success;
    }
    if (call.version) {
        services.out << versionText() << '\n';
        services.out.flush();
        return ExitCode::Success;
    }
    if (!call.usageError.isEmpty()) {
        const QString help
            = call.command ? u"corvane-update "_s + call.command->name + u" --help"_s : u"corvane-update --help"_s;
        services.err << u"corvane-update: "_s << call.usageError << '\n'
                     << u"Try '"_s << help << u"' for more information.\n"_s;
        services.err.flush();
        // The complaint still goes to err in a JSON run, and out gets an object with the same keys
        // that failWork produces. It is built by hand because no Updater exists yet.
        if (call.json) {
            const QJsonObject report{
                {u"ok"_s, false}, {u"exitCode"_s, ExitCode::WrongUsage}, {u"problems"_s, QJsonArray{call.usageError}}};
            services.out << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
            services.out.flush();
        }
        return ExitCode::WrongUsage;
    }
    Updater updater(call, services);
    return updater.run();
}

} // namespace cli
