#pragma once

#include "catalogue/CourseLists.h"
#include "cli/CommandLine.h"
#include "cli/Handheld.h"
#include "cli/TerminalSink.h"
#include "cli/UpdaterCli.h"
#include "update/DownloadDriver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cli {

// One run of corvane-update: the command of the command line, carried out over the
// window's libraries, and its report in text or JSON.
class Updater {
public:
    Updater(const Invocation &call, CliServices &services)
        : call_(call)
        , services_(services)
        , live_(services.errIsTerminal && !call.json ? &services.err : nullptr)
        , sink_(live_)
    {
    }

    int run();

    // The handlers of the command table.
    int countries();
    int courses();
    int devices();
    int update();
    int verify();
    int backups();
    int restore();

private:
    using Handhelds = std::vector<std::unique_ptr<Handheld>>;
    // What one line of devices or verify says of a handheld: into its
    // JSON object and its text line; false when the handheld is not as it should be.
    using DescribePair = std::function<bool(Handheld &, QJsonObject &json, QString &line, QStringList &problems)>;

    // What keeps the run from starting; empty when it can.
    QStringList prepare();
    update::DownloadResult runExchange(const update::DownloadRequest &request, update::DownloadSteps &steps);
    update::DownloadResult catalogueExchange(const server::Request &request,
                                             const base::HandheldIdentity &handheld = {});

    // The loop of devices and verify: each handheld with its pair, one line each.
    int listHandhelds(const QString &command, const DescribePair &describe);
    QStringList chosenRoots(bool firstOnly) const;
    Handhelds connectHandhelds(const QStringList &roots);
    // A folder, or a handheld on the cable (unlocked with the password file if need be).
    std::unique_ptr<device::WindowsCE> openHandheld(const QString &name);
    bool readPasswordFile(QString *problem);
    QJsonObject handheldJson(const Handheld &handheld) const;
    QString handheldLine(const Handheld &handheld) const;
    void countryListStep(const base::HandheldIdentity &handheld, QJsonObject &report);
    QJsonObject updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount, bool &ok);
    QJsonObject restoreOne(Handheld &handheld, bool &ok);
    // The copies kept of one handheld: into its JSON object, one text line each after
    // linePrefix.
    QJsonArray keptCopiesJson(const QByteArray &serial, const QString &linePrefix, QStringList &text) const;

    int finish(int code, QJsonObject report, const QStringList &text);
    int failWork(QJsonObject report, const QStringList &problems);
    int noDevice(QJsonObject report);

    const Invocation &call_;
    CliServices &services_;
    QTextStream *live_;
    base::Session session_;
    TerminalSink sink_;
    std::unique_ptr<QTemporaryDir> temp_;
    // update: the courses asked for, with the names the stored transfer list has; noted
    // beside each handheld's backups as what its new golf.inf vouches for.
    QList<catalogue::Course> courses_;
    // Read from --password-file; used once per locked handheld, never shown or logged.
    std::optional<QString> password_;
};

} // namespace cli
