/*
 * Lists the copies of course databases kept on this PC, as JSON and as lines of text made from the
 * same records. With no device named, Updater::backups walks the serial numbers found in the
 * backups folder; otherwise it works through the chosen handhelds with workOnEach. Both paths get
 * their copies from keptCopiesJson, which returns the JSON and appends the text to the caller's
 * list, so the two forms hold the same copies in the same order.
 */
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
    // A copy without a state is still listed, with this word in place of a state name.
    return copy.state ? device::stateName(*copy.state) : u"unreadable"_s;
}

QJsonObject copyJson(const update::KeptCopy &copy)
{
    // A time that is not valid becomes JSON null here, whereas copyLine prints "-" for it.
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
    // Only the text says that nothing is kept; the JSON answer for this serial is simply an empty
    // array.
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
    if (call_.devices.isEmpty()) {
        QStringList text;
        for (const QByteArray &serial : backups.keptSerials()) {
            // The serial is trimmed for the start of the text line only; the JSON below keeps it
            // untrimmed.
            const QJsonArray copies = keptCopiesJson(serial, Ansi::toText(serial).trimmed() + u"  "_s, text);
            list.append(QJsonObject{{u"serial"_s, Ansi::toText(serial)},
                                    {u"folder"_s, backups.deviceFolder(serial)},
                                    {u"copies"_s, copies}});
        }
        if (list.isEmpty())
            text.append(u"no copies kept in "_s + services_.backupsRoot);
        report.insert(u"handhelds"_s, list);
        return finish(ExitCode::Success, report, text);
    }

    const auto work = [this, &backups](Handheld &handheld) {
        HandheldReport listed;
        const QByteArray &serial = handheld.identity().strSerialNumber;
        listed.json = handheld.json();
        listed.json.insert(u"folder"_s, backups.deviceFolder(serial));
        // The text goes to this handheld's own moreLines, not to a list shared between handhelds.
        listed.json.insert(u"copies"_s, keptCopiesJson(serial, handheld.line() + u"  "_s, listed.moreLines));
        listed.json.insert(u"problems"_s, QJsonArray());
        listed.ok = true;
        return listed;
    };
    const std::vector<HandheldReport> handhelds = workOnEach(chosenRoots(false), work, true, {});
    // One handheld found is enough to go on; the answer is "no device" only when not one report
    // was found.
    if (std::none_of(handhelds.begin(), handhelds.end(), [](const HandheldReport &h) { return h.found; }))
        return noDevice(report, handhelds);
    bool allListed = true;
    for (const HandheldReport &handheld : handhelds) {
        list.append(handheld.json);
        // A handheld that failed still stands in the list, but a single one turns the exit status
        // into WorkFailed.
        allListed = allListed && handheld.ok;
    }
    report.insert(u"handhelds"_s, list);
    return finish(allListed ? ExitCode::Success : ExitCode::WorkFailed, report);
}

} // namespace cli
