/*
 * Turns the argument list into an Invocation without touching files, devices or the server.
 * parseCommandLine() walks the arguments once, filling in options and taking the first bare word
 * as the command. Mistakes in a single argument end the walk at once, while rules about which
 * options go together wait for checkCombination(), because options may stand before or after the
 * command. Either way the outcome is a sentence in usageError, which is empty when the line can be
 * acted on.
 */
#include "CommandLine.h"

#include <limits>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// Counted after repeated ids are dropped: 101 ids of which two are equal still pass.
constexpr int kMostCourses = 100;

std::optional<Command> commandNamed(const QString &name)
{
    if (name == u"countries"_s)
        return Command::Countries;
    if (name == u"courses"_s)
        return Command::Courses;
    if (name == u"devices"_s)
        return Command::Devices;
    if (name == u"update"_s)
        return Command::Update;
    if (name == u"verify"_s)
        return Command::Verify;
    if (name == u"restore"_s)
        return Command::Restore;
    return std::nullopt;
}

// Stricter than toLongLong(), which accepts surrounding spaces and a leading plus: "12" and "-5"
// are numbers here, while " 12", "+12" and empty text are not.
std::optional<qint64> plainNumber(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || text.isEmpty() || text.trimmed() != text || text.startsWith(u'+'))
        return std::nullopt;
    return number;
}

// Returns the usage error, or an empty string when all ids were read. On an error ids may already
// hold the fields before the bad one.
QString readCourseIds(const QString &text, QList<qint32> &ids)
{
    // split() keeps empty fields, so "12,,7" and "12," are refused at the empty field instead of
    // being read as two ids or one.
    for (const QString &field : text.split(u',')) {
        const std::optional<qint64> id = plainNumber(field);
        // The number is read as 64 bits and checked before it is narrowed; otherwise 4294967297
        // would wrap round to course 1.
        if (!id || *id < std::numeric_limits<qint32>::min() || *id > std::numeric_limits<qint32>::max())
            return u"--courses takes course ids separated by commas, not \"%1\""_s.arg(field);
        if (!ids.contains(qint32(*id)))
            ids.append(qint32(*id));
    }
    if (ids.size() > kMostCourses)
        return u"--courses takes at most %1 courses"_s.arg(kMostCourses);
    return {};
}

// Decides for both --device and --password-file, so a new command that works on handhelds has to
// be added here to accept either of them.
bool takesDevices(Command command)
{
    return command == Command::Devices || command == Command::Update || command == Command::Verify
        || command == Command::Restore;
}

// Returns the first rule broken, or an empty string. The order matters: the later checks assume
// that a command was given.
QString checkCombination(const Invocation &call, const QStringList &positional)
{
    if (call.command == Command::None)
        return u"a command is needed: countries, courses, devices, update, verify or restore"_s;
    // The command itself is not in positional. For commands without arguments, wanted is 0, so
    // positional.value(wanted) below is the first word too many.
    const qsizetype wanted = call.command == Command::Courses ? 1 : 0;
    if (positional.size() != wanted)
        return call.command == Command::Courses ? u"courses takes one REGION_ID"_s
                                                : u"unexpected argument \"%1\""_s.arg(positional.value(wanted));
    if (!takesDevices(call.command) && !call.devices.isEmpty())
        return u"--device is not an option of this command"_s;
    if (!takesDevices(call.command) && !call.passwordFile.isEmpty())
        return u"--password-file is not an option of this command"_s;
    if (call.command != Command::Update && (!call.courseIds.isEmpty() || call.transferList || call.allDevices))
        return u"--courses, --transfer-list and --all belong to update"_s;
    // True when both sources of courses are given or neither is. With only --courses the
    // comparison is false == true, with only --transfer-list it is true == false, and both pass.
    if (call.command == Command::Update && call.courseIds.isEmpty() == !call.transferList)
        return u"update takes either --courses ID,ID... or --transfer-list"_s;
    if (call.command == Command::Update && call.allDevices && !call.devices.isEmpty())
        return u"update takes either --device DIR... or --all"_s;
    if (call.command == Command::Restore && call.devices.size() > 1)
        return u"restore takes one --device"_s;
    return {};
}

} // namespace

Invocation parseCommandLine(const QStringList &arguments)
{
    Invocation call;
    // Known before anything else, so that even wrong usage is answered in JSON.
    call.json = arguments.contains(u"--json"_s);
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        QString value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--device=/mnt/a=b" gives the folder
        // "/mnt/a=b".
        if (argument.startsWith(u"--"_s) && argument.contains(u'=')) {
            value = argument.mid(argument.indexOf(u'=') + 1);
            argument = argument.left(argument.indexOf(u'='));
            hasValue = true;
        }
        // A value after the equals sign wins; otherwise the next argument is used up by advancing
        // i, whatever it looks like. That is why "--courses -5,3" reads -5,3 as ids and not as an
        // option.
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };
        if (argument == u"--help"_s || argument == u"-h"_s) {
            call.help = true;
        } else if (argument == u"--version"_s) {
            call.version = true;
        } else if (argument == u"--json"_s) {
            call.json = true;
        } else if (argument == u"--all"_s) {
            call.allDevices = true;
        } else if (argument == u"--transfer-list"_s) {
            call.transferList = true;
        } else if (argument == u"--device"_s) {
            // An equals sign with nothing after it counts as a value for takeValue(), so emptiness
            // is tested separately.
            if (!takeValue() || value.isEmpty()) {
                call.usageError = u"--device needs a folder or a usb: name"_s;
                return call;
            }
            call.devices.append(value);
        } else if (argument == u"--password-file"_s) {
            if (!takeValue() || value.isEmpty()) {
                call.usageError = u"--password-file needs a file"_s;
                return call;
            }
            call.passwordFile = value;
        } else if (argument == u"--courses"_s) {
            if (!takeValue()) {
                call.usageError = u"--courses needs course ids"_s;
                return call;
            }
            // An empty --courses value needs no test of its own, as readCourseIds() refuses its
            // single empty field. If the option is repeated, the ids add up, and the limit applies
            // to them all.
            call.usageError = readCourseIds(value, call.courseIds);
            if (!call.usageError.isEmpty())
                return call;
        } else if (argument.startsWith(u'-') && argument.size() > 1 && !plainNumber(argument)) {
            // Negative numbers do not get here, so that "courses -5" can name a region; a lone "-"
            // is treated as a plain word as well.
            call.usageError = u"unknown option \"%1\""_s.arg(argument);
            return call;
        } else if (call.command == Command::None && positional.isEmpty()) {
            // Only the first bare word is looked up as a command. Later ones are collected and
            // judged by checkCombination() once the command's needs are known.
            const std::optional<Command> command = commandNamed(argument);
            if (!command) {
                call.usageError = u"unknown command \"%1\""_s.arg(argument);
                return call;
            }
            call.command = *command;
        } else {
            positional.append(argument);
        }
    }
    // Help and version need no command, so the combination rules are skipped. A mistake met during
    // the walk has already returned with its usageError.
    if (call.help || call.version)
        return call;
    call.usageError = checkCombination(call, positional);
    if (call.usageError.isEmpty() && call.command == Command::Courses) {
        // checkCombination() has made sure that courses has exactly one positional argument, so
        // first() has something to return.
        const std::optional<qint64> region = plainNumber(positional.first());
        // Checked before the cast to qint16: 40000 is refused here, where narrowing would turn it
        // into -25536.
        if (!region || *region < std::numeric_limits<qint16>::min() || *region > std::numeric_limits<qint16>::max())
            call.usageError = u"REGION_ID must be a number from -32768 to 32767, not \"%1\""_s.arg(positional.first());
        else
            call.regionId = qint16(*region);
    }
    return call;
}

QString usageText()
{
    // The text is written by hand and not derived from the parser. A change to commandNamed(), to
    // the options in parseCommandLine() or to the values in ExitCode has to be repeated here.
    return u"Usage: corvane-update [--json] COMMAND [OPTIONS]\n"
           "\n"
           "Updates the course database of Corvane Ride handhelds from the course server.\n"
           "\n"
           "Commands:\n"
           "  countries                 download and store the list of countries and regions\n"
           "  courses REGION_ID         download and print the courses of a region\n"
           "  devices [--device DIR]... list the connected handhelds and their course database\n"
           "  update --courses ID,ID... [--device DIR]... [--all]\n"
           "                            write the courses' database to each handheld\n"
           "  update --transfer-list [--device DIR]... [--all]\n"
           "                            the same with the transfer list the window stored\n"
           "  verify [--device DIR]...  check that each handheld's golf.db and golf.inf match\n"
           "  restore [--device DIR]    put back the course database the handheld had before\n"
           "                            its last update\n"
           "\n"
           "Options:\n"
           "  --device DIR   the folder of a handheld (its mount point), or usb:NAME for a\n"
           "                 handheld on its USB cable (see 'devices'); may be repeated\n"
           "  --password-file FILE  the password of a locked handheld on the cable\n"
           "  --all          update every connected handheld\n"
           "  --json         print one JSON document on standard output\n"
           "  --help         print this help\n"
           "  --version      print the version\n"
           "\n"
           "Without --device the handheld is the folder named by CORVANE_DEVICE_ROOT, else\n"
           "the handhelds on their USB cables (through corvane-linkd), then each mounted\n"
           "removable volume that holds a DUVIRA folder.\n"
           "\n"
           "Exit status: 0 success, 1 the work failed, 2 wrong usage, 3 no device found.\n"_s;
}

} // namespace cli
