#include "UpdaterCli.h"

#include "base/MessageBoxes.h"
#include "cli/CommandLine.h"
#include "cli/ReportText.h"
#include "cli/Updater.h"
#include "device/DeviceDiscovery.h"
#include "device/FolderDevice.h"
#include "device/rapi/LinkDevice.h"
#include "i18n/LanguageSettings.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

QString versionText()
{
    return u"corvane-update "_s + QStringLiteral(CORVANE_VERSION);
}

// The language settings tell a language that could not be stored; the command line
// only reads the stored one, which tells nothing.
class NoMessageBoxes : public base::MessageBoxes {
public:
    void show(const QString &, const QString &, base::MessageIcon) override { }
};

} // namespace

int Updater::finish(int code, QJsonObject report, const QStringList &text)
{
    if (call_.json) {
        report.insert(u"ok"_s, code == ExitCode::Success);
        report.insert(u"exitCode"_s, code);
        services_.out << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
    } else {
        for (const QString &line : text)
            services_.out << line << '\n';
    }
    services_.out.flush();
    services_.err.flush();
    return code;
}

// The work failed: the problems are the report.
int Updater::failWork(QJsonObject report, const QStringList &problems)
{
    if (!call_.json) {
        for (const QString &problem : problems)
            services_.err << u"corvane-update: "_s << problem << '\n';
    }
    report.insert(u"problems"_s, jsonList(problems));
    return finish(ExitCode::WorkFailed, report, {});
}

int Updater::noDevice(QJsonObject report)
{
    // Where the link's sockets turned this user away, that is why nothing was found.
    const bool cablesAsked = qEnvironmentVariableIsEmpty("CORVANE_DEVICE_ROOT")
        && std::all_of(call_.devices.cbegin(), call_.devices.cend(), &device::isLinkName);
    const QString refused
        = cablesAsked ? rapi::refusedSocketsAdvice(rapi::refusedSockets(rapi::cableSocketsThisMachine())) : QString();
    const QString problem = refused.isEmpty() ? u"no Corvane Ride handheld found"_s : refused;
    if (!call_.json)
        services_.err << u"corvane-update: "_s << problem << '\n';
    report.insert(u"problems"_s, QJsonArray{problem});
    return finish(ExitCode::NoDevice, report, {});
}

QStringList Updater::prepare()
{
    NoMessageBoxes ignoredMessages;
    // Each run works in a private folder of its own below the workspace, so neither
    // the window nor a second command line can meet its temporary files.
    QDir().mkpath(services_.tempFolder);
    QFile::setPermissions(services_.tempFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    temp_ = std::make_unique<QTemporaryDir>(QDir(services_.tempFolder).filePath(u"corvane-update-XXXXXX"_s));
    if (!temp_->isValid())
        return {u"the temporary folder "_s + services_.tempFolder + u" cannot be used: "_s + temp_->errorString()};
    const workspace::TempFolderStart started = workspace::InitTempFolder(session_, temp_->path() + u'/');
    if (!started.ok())
        return {u"the temporary files "_s + started.rawPath + u" and "_s + started.cleanedPath
                + u" cannot be removed: "_s + failureText(*started.failure)};
    // The language goes with every request, as the window sends it; the texts of
    // corvane-update stay English.
    i18n::LanguageSettings(services_.store, session_, ignoredMessages).ReadStoredLanguage();
    QString problem;
    if (!readPasswordFile(&problem))
        return {problem};
    return {};
}

bool Updater::readPasswordFile(QString *problem)
{
    if (call_.passwordFile.isEmpty())
        return true;
    // A password is short; a larger file is not a password file.
    constexpr qint64 kLargestPasswordFile = 4096;
    QFile file(call_.passwordFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestPasswordFile) {
        *problem = u"the password file "_s + call_.passwordFile + u" cannot be read or is too large"_s;
        return false;
    }
    QByteArray bytes = file.read(kLargestPasswordFile);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    password_ = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return true;
}

std::unique_ptr<device::WindowsCE> Updater::openHandheld(const QString &name)
{
    if (!device::isLinkName(name))
        return services_.openDevice(name);
    device::LinkSeams seams;
    seams.askPassword = [this](const QString &) { return password_; };
    seams.tell = [this, name](const QString &text) {
        services_.err << u"corvane-update: "_s << text << '\n';
        services_.err.flush();
    };
    return device::openLinkDevice(name, seams);
}

int Updater::run()
{
    const QStringList problems = prepare();
    if (!problems.isEmpty())
        return failWork({}, problems);
    return (this->*call_.command->handler)();
}

update::DownloadResult Updater::runExchange(const update::DownloadRequest &request, update::DownloadSteps &steps)
{
    update::DownloadDriver driver({session_, base::Turn(), sink_, steps}, services_.endpoint);
    return driver.DownloadData(request);
}

update::DownloadResult Updater::catalogueExchange(const server::Request &request,
                                                  const base::HandheldIdentity &handheld)
{
    update::UpdateSteps steps({services_.store, base::Turn(), &sink_});
    return runExchange({request, handheld}, steps);
}

std::unique_ptr<device::WindowsCE> openFolderDevice(const QString &root)
{
    if (!QFileInfo(root).isDir())
        return nullptr;
    return std::make_unique<device::FolderDevice>(QFileInfo(root).absoluteFilePath());
}

int runCommandLine(const QStringList &arguments, CliServices &services)
{
    const Invocation call = parseCommandLine(arguments);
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
