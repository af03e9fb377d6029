#pragma once

#include "catalogue/CourseLists.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Handheld.h"
#include "cli/TerminalSink.h"
#include "cli/UpdaterCli.h"
#include "update/DownloadDriver.h"
#include "update/HandheldSteps.h"
#include "workspace/RunFolder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace cli {

// One run of corvane-update: the command of the command line, carried out over the
// window's libraries, and its report in text or JSON.
class Updater {
public:
    Updater(const Invocation &call, CliServices &services);

    int run();

    // The handlers of the command table.
    int countries();
    int courses();
    int devices();
    int update();
    int verify();
    int backups();
    int restore();

    // How a handheld that is there but cannot be worked on is reported: the mark of
    // its line before why ("FAILED  "), and what its JSON object holds beside that.
    struct NotReadyForm {
        QString mark;
        QJsonObject json;
    };

private:
    // What one line of devices or verify says of a ready handheld: into its JSON
    // object and its text line; false when the handheld is not as it should be.
    using DescribePair = std::function<bool(Handheld &, QJsonObject &json, QString &line, QStringList &problems)>;
    // One handheld's part of a command, once it is connected.
    using HandheldWork = std::function<HandheldReport(Handheld &)>;

    // What keeps the run from starting; empty when it can.
    QStringList prepare();
    update::DownloadResult runExchange(const update::DownloadRequest &request, update::DownloadSteps &steps,
                                       const base::Session &session, update::UpdateSink &sink);
    update::DownloadResult catalogueExchange(const server::Request &request,
                                             const base::HandheldIdentity &handheld = {});

    QStringList chosenRoots(bool firstOnly) const;
    // A folder, or a handheld on the cable (unlocked with the password file if need be).
    OpenedDevice openHandheld(const QString &name);
    // Opens and connects the handheld `root`, the index-th of the run, and hands it
    // to work; a handheld that is not there or not ready is reported without it.
    HandheldReport workOn(const QString &root, qsizetype index, const HandheldWork &work,
                          const NotReadyForm &notReadyForm);
    // The handhelds at once, each reported as it ends (inOrder: in the order given,
    // each as soon as those before it have ended). Answers the reports in order.
    std::vector<HandheldReport> workOnEach(const QStringList &roots, const HandheldWork &work, bool inOrder,
                                           const NotReadyForm &notReadyForm);
    // The loop of devices and verify: each handheld with its pair, one line each.
    int listHandhelds(const QString &command, const DescribePair &describe, const NotReadyForm &notReadyForm);
    bool readPasswordFile(QString *problem);
    void countryListStep(const base::HandheldIdentity &handheld);
    HandheldReport updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount);
    HandheldReport restoreOne(Handheld &handheld);
    // The courses of the update: those of --courses, or of the stored transfer list;
    // empty with problems set when they cannot be.
    QList<qint32> coursesToWrite(QStringList &problems);
    // The courses of a pair on its line of devices and in its JSON object.
    void describeCourses(const Handheld &handheld, const update::PairCheck &pair, QJsonObject &json,
                         QString &line) const;
    // The copies kept of one handheld: one text line each after linePrefix, and as JSON.
    QJsonArray keptCopiesJson(const QByteArray &serial, const QString &linePrefix, QStringList &text) const;

    int finish(int code, QJsonObject report, const QStringList &text = {});
    int failWork(QJsonObject report, const QStringList &problems);
    // No handheld to work on: none was found, or none of those named is there.
    int noDevice(QJsonObject report, const std::vector<HandheldReport> &handhelds);

    const Invocation &call_;
    CliServices &services_;
    Console console_;
    base::Session session_;
    TerminalSink sink_;
    std::unique_ptr<workspace::RunFolder> temp_;
    // update: the courses asked for, with the names the stored transfer list has; noted
    // beside each handheld's backups as what its new golf.inf vouches for.
    QList<catalogue::Course> courses_;
    // Read from --password-file; used once per locked handheld, never shown or logged.
    std::optional<QString> password_;
    QStringList warnings_;

    // The update's country list: fetched once, with the serial number of the first
    // handheld that is ready, before any course database is asked for.
    std::once_flag countryListOnce_;
    QJsonObject countryListReport_;
    // One install at a time on a handheld named twice (by two names, or the same
    // serial number on two).
    std::mutex serialLocksMutex_;
    std::map<QByteArray, std::unique_ptr<std::mutex>> serialLocks_;
    std::mutex &serialLock(const QByteArray &serial);
};

} // namespace cli
