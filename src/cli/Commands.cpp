/*
 * Holds the table of commands that the parser and the help read, together with the checks named in
 * its rows. A row can only say which options and which argument a command takes; rules about their
 * combination or repetition stand in its check. The parser calls the check last and shows the text
 * it answers as the usage error, the empty text meaning that all is well. readRegion also stores
 * what it read in the Invocation.
 */
#include "CommandLine.h"
#include "Updater.h"

#include <limits>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

QString readRegion(Invocation &call, const QString &argument)
{
    bool ok = false;
    const qint64 region = argument.toLongLong(&ok, 10);
    // toLongLong refuses empty text but accepts blanks around the number and a leading plus sign,
    // so these are tested here. A minus sign passes.
    if (!ok || argument.trimmed() != argument || argument.startsWith(u'+'))
        return u"REGION_ID is a number, not \"%1\"; 'corvane-update countries' lists the regions with their ids"_s.arg(
            argument);
    // A request holds a region of at most 16 bits, and no catalogue has one beyond.
    if (region < std::numeric_limits<qint16>::min() || region > std::numeric_limits<qint16>::max())
        return u"the catalogue has no region %1; 'corvane-update countries' lists the regions with their ids"_s.arg(
            argument);
    // The range test above makes this cast exact; without it 65537 would become region 1.
    call.regionId = qint16(region);
    return {};
}

QString checkUpdate(Invocation &call, const QString &)
{
    // Refuses both and neither: with both given the two sides are false, with neither they are
    // true, and only one source alone makes them differ.
    if (call.courseIds.isEmpty() == !call.transferList)
        return u"update takes either --courses ID,ID... or --transfer-list"_s;
    // Neither of the two is allowed, and leaves the choice of the handheld to the update.
    if (call.allDevices && !call.devices.isEmpty())
        return u"update takes either --device DIR... or --all"_s;
    return {};
}

QString checkRestore(Invocation &call, const QString &)
{
    if (call.devices.size() > 1)
        return u"restore takes one --device"_s;
    // Counted in optionsGiven because backupId keeps only the last value and cannot show that
    // there were two.
    if (call.optionsGiven.count(u"--backup"_s) > 1)
        return u"restore takes one --backup"_s;
    return {};
}

} // namespace

const QList<CommandSpec> &commandTable()
{
    const QString device = u"--device"_s;
    const QString password = u"--password-file"_s;
    // The order of the rows is that of the help and of the names in the parser's message. The
    // fields go by position: name, synopsis, summary, options, argument, check, handler. A null
    // check means that nothing is tested beyond the options and the number of arguments.
    static const QList<CommandSpec> commands{
        {u"countries"_s,
         {u"countries"_s},
         u"download and store the list of countries and regions, and print it"_s,
         {},
         {},
         nullptr,
         &Updater::countries},
        {u"courses"_s,
         {u"courses REGION_ID"_s},
         u"download and print the courses of a region (id and name, one a line)"_s,
         {},
         u"REGION_ID"_s,
         &readRegion,
         &Updater::courses},
        {u"devices"_s,
         {u"devices [--device DIR]..."_s},
         u"list the handhelds: serial number, golf.inf version, whether golf.db and golf.inf match, and the "
         u"courses they hold when this PC wrote them"_s,
         {device, password},
         {},
         nullptr,
         &Updater::devices},
        {u"update"_s,
         {u"update --courses ID,ID... [--device DIR]... [--all]"_s,
          u"update --transfer-list [--device DIR]... [--all]"_s},
         u"write the courses' database to each handheld (or every connected one with --all, or the one the "
         u"window would take), several at once, each with its own serial number; one failing does not stop the "
         u"others"_s,
         {u"--courses"_s, u"--transfer-list"_s, device, u"--all"_s, password},
         {},
         &checkUpdate,
         &Updater::update},
        {u"verify"_s,
         {u"verify [--device DIR]..."_s},
         u"check that each handheld's golf.inf holds the digest of its golf.db and serial number"_s,
         {device, password},
         {},
         nullptr,
         &Updater::verify},
        {u"backups"_s,
         {u"backups [--device DIR]..."_s},
         u"list the copies of each handheld's course database kept on this PC (every handheld's, or the named "
         u"ones'): id, when it was taken, golf.inf version, whether it is whole, and its courses when this PC "
         u"wrote them"_s,
         {device, password},
         {},
         nullptr,
         &Updater::backups},
        {u"restore"_s,
         {u"restore [--device DIR] [--backup ID]"_s},
         u"put back the course database the handheld had before its last update, or the kept copy ID (see "
         u"'backups'); the course database it replaces is kept first, so a restore can be undone"_s,
         {device, u"--backup"_s, password},
         {},
         &checkRestore,
         &Updater::restore},
    };
    return commands;
}

} // namespace cli
