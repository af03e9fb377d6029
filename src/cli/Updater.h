#pragma once

#include "cli/CommandLine.h"
#include "cli/Handheld.h"
#include "cli/TerminalSeams.h"
#include "cli/UpdaterCli.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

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
        , status_(live_)
        , progress_(live_)
    {
    }

    int run();

private:
    // What keeps the run from starting; empty when it can.
    QStringList prepare();
    int countries();
    int courses();
    int devices();
    int update();
    int verify();
    int restore();

    QStringList chosenRoots(bool firstOnly) const;
    std::vector<std::unique_ptr<Handheld>> connectHandhelds(const QStringList &roots);
    // A folder, or a handheld on the cable (unlocked with the password file if need be).
    std::unique_ptr<device::WindowsCE> openHandheld(const QString &name);
    bool readPasswordFile(QString *problem);
    QJsonObject handheldJson(Handheld &handheld) const;
    QString handheldLine(Handheld &handheld) const;
    bool countryListStep(base::Session &session, QJsonObject &report);
    QJsonObject updateOne(Handheld &handheld, const QByteArray &courseIds, int courseCount, bool &ok);
    QJsonObject restoreOne(Handheld &handheld, bool &ok);

    int finish(int code, QJsonObject report, const QStringList &text);
    int failWork(QJsonObject report, const QStringList &problems);
    int noDevice(QJsonObject report);

    const Invocation &call_;
    CliServices &services_;
    QTextStream *live_;
    base::Session session_;
    TerminalMessages messages_;
    TerminalStatus status_;
    TerminalProgress progress_;
    std::unique_ptr<QTemporaryDir> temp_;
    // Read from --password-file; used once per locked handheld, never shown or logged.
    std::optional<QString> password_;
};

} // namespace cli
