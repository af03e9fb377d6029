#include "Updater.h"

#include "base/Ansi.h"
#include "cli/ReportText.h"
#include "device/PairBackups.h"
#include "update/HandheldSteps.h"

#include <algorithm>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

QString stateOf(const update::KeptCopy &copy)
{
    return copy.state ? device::stateName(*copy.state) : u"unreadable"_s;
}

QJsonObject copyJson(const update::KeptCopy &copy)
{
    return {{u"id"_s, copy.id},
            {u"folder"_s, copy.folder},
            {u"taken"_s,
             copy.taken.isValid() ? QJsonValue(copy.taken.toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null)},
            {u"version"_s, jsonTextOrNull(Ansi::toText(copy.version))},
            {u"pair"_s, stateOf(copy)},
            {u"whole"_s, copy.whole()},
            {u"courses"_s, coursesJson(copy.record)}};
}

QString copyLine(const update::KeptCopy &copy)
{
    const QString taken = copy.taken.isValid() ? copy.taken.toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" UTC"_s : u"-"_s;
    const QString version = Ansi::toText(copy.version);
    return copy.id + u"  taken "_s + taken + u"  golf.inf "_s + (version.isEmpty() ? u"-"_s : version) + u"  "_s
        + stateOf(copy) + u"  "_s + coursesText(copy.record, copy.whole());
}

} // namespace

QJsonArray Updater::keptCopiesJson(const QByteArray &serial, const QString &linePrefix, QStringList &text) const
{
    QJsonArray copies;
    const QList<update::KeptCopy> kept = update::keptCopies(services_.backupsRoot, serial);
    for (const update::KeptCopy &copy : kept) {
        copies.append(copyJson(copy));
        text.append(linePrefix + copyLine(copy));
    }
    if (kept.isEmpty())
        text.append(linePrefix + u"no copies kept in "_s
                    + device::PairBackups(services_.backupsRoot).deviceFolder(serial));
    return copies;
}

// The copies of every handheld kept on this PC, or of the handhelds named; a
// handheld need not be connected to see what is kept of it.
int Updater::backups()
{
    QJsonObject report{{u"command"_s, u"backups"_s}, {u"backupsFolder"_s, services_.backupsRoot}};
    const device::PairBackups backups(services_.backupsRoot);
    QJsonArray list;
    QStringList text;
    if (call_.devices.isEmpty()) {
        for (const QByteArray &serial : backups.keptSerials()) {
            const QString shown = Ansi::toText(serial).trimmed();
            QJsonArray copies = keptCopiesJson(serial, shown + u"  "_s, text);
            list.append(QJsonObject{{u"serial"_s, Ansi::toText(serial)},
                                    {u"folder"_s, backups.deviceFolder(serial)},
                                    {u"copies"_s, copies}});
        }
        if (list.isEmpty())
            text.append(u"no copies kept in "_s + services_.backupsRoot);
        report.insert(u"handhelds"_s, list);
        return finish(ExitCode::Success, report, text);
    }

    const Handhelds handhelds = connectHandhelds(chosenRoots(false));
    if (std::none_of(handhelds.begin(), handhelds.end(), [](const auto &handheld) { return handheld->answers(); }))
        return noDevice(report);
    bool allReady = true;
    for (const auto &handheld : handhelds) {
        QJsonObject json = handheldJson(*handheld);
        const QStringList problems = handheld->hasDevice() ? connectProblems(handheld->connection())
                                                           : QStringList{u"the device does not answer"_s};
        if (handheld->ready()) {
            const QByteArray &serial = handheld->identity().strSerialNumber;
            json.insert(u"folder"_s, backups.deviceFolder(serial));
            json.insert(u"copies"_s, keptCopiesJson(serial, handheldLine(*handheld) + u"  "_s, text));
        } else {
            text.append(handheldLine(*handheld) + u"  ("_s + problems.join(u"; "_s) + u')');
            allReady = false;
        }
        json.insert(u"problems"_s, jsonList(problems));
        list.append(json);
    }
    report.insert(u"handhelds"_s, list);
    return finish(allReady ? ExitCode::Success : ExitCode::WorkFailed, report, text);
}

} // namespace cli
