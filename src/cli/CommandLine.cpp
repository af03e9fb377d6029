/*
 * Turns the arguments of corvane-update into an Invocation and writes the help text.
 * parseCommandLine goes through the arguments once, finds options in optionTable and commands in
 * commandTable, and lets takeOption store what was given. Only after the whole line is read does
 * checkCommand hold the options and the argument against the command. The first error ends the
 * parse with usageError filled in; a request for help or the version skips checkCommand. usageText
 * is built from the same two tables.
 */
#include "CommandLine.h"

#include <limits>
#include <optional>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

// The help of --courses names this number as well, and the transfer list has the same limit, so a
// change here concerns all three.
constexpr int kMostCourses = 100;

// One row of the option table. The parser takes a value from the command line when value is
// filled, and the help prints that text after the name.
struct OptionSpec {
    QString name;
    // The name of its value; empty for an option that takes none.
    QString value;
    QString help;
};

// Every option, in the order the help lists them; the last three belong to every
// command.
const QList<OptionSpec> &optionTable()
{
    // Built once and kept for the whole run, so the pointers that optionNamed hands out stay
    // valid. A new row also needs a branch in takeOption; without one the option is accepted and
    // nothing is stored.
    static const QList<OptionSpec> options{
        {u"--courses"_s, u"ID,ID..."_s, u"the ids of the courses to write, at most 100"_s},
        {u"--transfer-list"_s, {}, u"the courses of the transfer list that the window stored"_s},
        {u"--device"_s, u"DIR"_s,
         u"the folder of a handheld (its mount point), or usb:NAME for a handheld on its USB cable (see 'devices'); may be repeated"_s},
        {u"--all"_s, {}, u"every connected handheld"_s},
        {u"--backup"_s, u"ID"_s, u"the kept copy to put back, by the id that 'backups' lists; without it the newest"_s},
        {u"--password-file"_s, u"FILE"_s,
         u"the password of a locked handheld on the cable: the first line of FILE, a file of yours alone"_s},
        {u"--json"_s, {}, u"print one JSON document on standard output"_s},
        {u"--help"_s, {}, u"print this help"_s},
        {u"--version"_s, {}, u"print the version"_s},
    };
    return options;
}

const OptionSpec *optionNamed(const QString &name)
{
    for (const OptionSpec &option : optionTable()) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// These options need not stand in a command's own list; checkCommand and usageText both ask here
// before they leave an option out.
bool isGlobalOption(const QString &name)
{
    return name == u"--json"_s || name == u"--help"_s || name == u"--version"_s;
}

std::optional<qint64> plainNumber(const QString &text)
{
    // toLongLong by itself accepts blanks around the number and a leading plus sign, so both are
    // refused separately. A minus sign is allowed: "-5" gives -5, which lets the parser tell a
    // negative number from an option.
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || text.isEmpty() || text.trimmed() != text || text.startsWith(u'+'))
        return std::nullopt;
    return number;
}

QString readCourseIds(const QString &text, QList<qint32> &ids)
{
    // An empty field, as in "12,,15", is no number and is refused. ids may already hold the
    // courses of an earlier --courses, since a repeated option adds to the same list.
    for (const QString &field : text.split(u',')) {
        const std::optional<qint64> id = plainNumber(field);
        if (!id)
            return u"--courses takes course ids separated by commas, not \"%1\""_s.arg(field);
        if (!isCourseId(*id))
            return u"%1 is no course id: course ids are %2, as 'corvane-update courses REGION_ID' lists them"_s.arg(
                field, courseIdRange());
        // The cast loses nothing, because isCourseId has just limited the id to 32767. A repeated
        // id keeps its first place: "5,7,5" gives 5, 7.
        if (!ids.contains(qint32(*id)))
            ids.append(qint32(*id));
    }
    // Counted after repeated ids are dropped and over every --courses given, so 101 fields with
    // one id twice still pass.
    if (ids.size() > kMostCourses)
        return u"--courses takes at most %1 courses"_s.arg(kMostCourses);
    return {};
}

QString commandNames()
{
    QStringList names;
    for (const CommandSpec &command : commandTable())
        names.append(command.name);
    // The last name is taken off so that "or" can stand before it; takeLast needs a table with at
    // least one command.
    const QString last = names.takeLast();
    return names.join(u", "_s) + u" or "_s + last;
}

// Takes an option with its value, when it has one; the empty text when that went well.
QString takeOption(Invocation &call, const OptionSpec &option, const QString &value)
{
    // For an option whose value may not be empty, the refusing branch must stand before the
    // storing one. A repeated --device adds a folder, while a repeated --backup or --password-file
    // replaces the earlier value.
    if (option.name == u"--help"_s)
        call.help = true;
    else if (option.name == u"--version"_s)
        call.version = true;
    else if (option.name == u"--json"_s)
        call.json = true;
    else if (option.name == u"--all"_s)
        call.allDevices = true;
    else if (option.name == u"--transfer-list"_s)
        call.transferList = true;
    else if (option.name == u"--device"_s && value.isEmpty())
        return u"--device needs a folder or a usb: name"_s;
    else if (option.name == u"--device"_s)
        call.devices.append(value);
    else if (option.name == u"--backup"_s && value.isEmpty())
        return u"--backup needs the id of a kept copy"_s;
    else if (option.name == u"--backup"_s)
        call.backupId = value;
    else if (option.name == u"--password-file"_s && value.isEmpty())
        return u"--password-file needs a file"_s;
    else if (option.name == u"--password-file"_s)
        call.passwordFile = value;
    else if (option.name == u"--courses"_s)
        return readCourseIds(value, call.courseIds);
    return {};
}

// The text in lines of at most kWidth columns, each after indent blanks; the first
// line goes on from what stands before it (firstColumn columns).
QString wrapped(const QString &text, qsizetype indent, qsizetype firstColumn)
{
    constexpr qsizetype kWidth = 80;
    QString result;
    qsizetype column = firstColumn;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The new word counts with the blank before it: at column 74 a word of 5 letters still
        // fits (74 + 1 + 5 = 80), one of 6 starts a new line. At column == indent nothing is put
        // before the word, so a word too long for the width stands alone and is not split.
        if (column > indent && column + 1 + word.size() > kWidth) {
            result += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (column > indent) {
            result += u' ';
            ++column;
        } else if (column < indent) {
            // Reached only before the first word, when the text starts left of the indent.
            result += QString(indent - column, u' ');
            column = indent;
        }
        result += word;
        column += word.size();
    }
    return result + u'\n';
}

QString checkCommand(Invocation &call, const QStringList &arguments)
{
    // call.command must be set; parseCommandLine has returned by now when it is not.
    const CommandSpec &command = *call.command;
    for (const QString &option : std::as_const(call.optionsGiven)) {
        if (!isGlobalOption(option) && !command.options.contains(option))
            return u"%1 is not an option of %2"_s.arg(option, command.name);
    }
    // The message about an unexpected argument is used only when wanted is 0, so value(wanted) is
    // the first argument given.
    const qsizetype wanted = command.argument.isEmpty() ? 0 : 1;
    if (arguments.size() != wanted)
        return wanted == 1 ? u"%1 takes one %2"_s.arg(command.name, command.argument)
                           : u"unexpected argument \"%1\""_s.arg(arguments.value(wanted));
    // Runs last, so a check can rely on the options belonging to the command and on the number of
    // arguments. A command without an argument gets the empty text.
    return command.check ? command.check(call, arguments.value(0)) : QString();
}

} // namespace

bool isCourseId(qint64 id)
{
    // The id comes in as 64 bits so that a number from the command line can be tested before it is
    // narrowed.
    return id >= 1 && id <= std::numeric_limits<qint16>::max();
}

QString courseIdRange()
{
    return u"1 to %1"_s.arg(std::numeric_limits<qint16>::max());
}

// The pointer leads into the static table and stays valid, which is why an Invocation can keep it.
// An unknown name gives null.
const CommandSpec *commandNamed(const QString &name)
{
    for (const CommandSpec &command : commandTable()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

Invocation parseCommandLine(const QStringList &arguments)
{
    Invocation call;
    // Known before anything else, so that even wrong usage is answered in JSON.
    call.json = arguments.contains(u"--json"_s);
    QStringList positional;
    bool helpCommand = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        QString value;
        bool hasValue = false;
        if (argument.startsWith(u"--"_s) && argument.contains(u'=')) {
            // Split at the first '=', so that a value may hold more of them: "--device=/a=b" gives
            // the folder "/a=b".
            value = argument.mid(argument.indexOf(u'=') + 1);
            argument = argument.left(argument.indexOf(u'='));
            hasValue = true;
        }
        if (argument == u"-h"_s)
            argument = u"--help"_s;
        // A lone "-" and a negative number such as "-5" are not taken for options, so a negative
        // region id can be typed.
        if (argument.startsWith(u'-') && argument.size() > 1 && !plainNumber(argument)) {
            const OptionSpec *option = optionNamed(argument);
            if (!option) {
                call.usageError = u"unknown option \"%1\""_s.arg(argument);
                return call;
            }
            if (!option->value.isEmpty() && !hasValue) {
                if (i + 1 >= arguments.size()) {
                    call.usageError = u"%1 needs %2"_s.arg(option->name, option->value);
                    return call;
                }
                // The next argument is the value even if it starts with '-'. Moving i on keeps the
                // loop from reading it a second time.
                value = arguments[++i];
            }
            // The name from the table is stored, so "-h" counts as --help. Repeats are kept, since
            // a command's check may count them.
            call.optionsGiven.append(option->name);
            call.usageError = takeOption(call, *option, value);
            if (!call.usageError.isEmpty())
                return call;
        } else if (!call.command && !helpCommand && positional.isEmpty()) {
            // Only the first argument that is no option can be "help" or the command; later ones
            // are positional.
            if (argument == u"help"_s) {
                helpCommand = true;
                continue;
            }
            call.command = commandNamed(argument);
            if (!call.command) {
                call.usageError = u"unknown command \"%1\""_s.arg(argument);
                return call;
            }
        } else {
            positional.append(argument);
        }
    }
    if (helpCommand) {
        // "help COMMAND" is "COMMAND --help"; "help" alone the program's help.
        call.help = true;
        if (positional.size() > 1) {
            call.usageError = u"help takes at most one COMMAND"_s;
        } else if (!positional.isEmpty()) {
            call.command = commandNamed(positional.first());
            if (!call.command)
                call.usageError = u"unknown command \"%1\""_s.arg(positional.first());
        }
        return call;
    }
    // Stands before the tests below so that "update --help" works without the courses that update
    // asks for.
    if (call.help || call.version)
        return call;
    if (!call.command) {
        call.usageError = u"a command is needed: "_s + commandNames();
        return call;
    }
    call.usageError = checkCommand(call, positional);
    return call;
}

QString usageText(const CommandSpec *command)
{
    QString text;
    if (!command) {
        text = u"Usage: corvane-update [--json] COMMAND [OPTIONS]\n"
               u"       corvane-update help [COMMAND]\n"
               u"\n"
               u"Updates the course database of Corvane Ride handhelds from the course server.\n"
               u"\n"
               u"Commands:\n"_s;
        for (const CommandSpec &row : commandTable()) {
            for (const QString &form : row.synopsis)
                text += u"  "_s + form + u'\n';
            text += wrapped(row.summary, 6, 0);
        }
    } else {
        // Further forms are indented by 7 blanks, the length of "Usage: ", so that they line up.
        for (qsizetype i = 0; i < command->synopsis.size(); ++i)
            text += (i == 0 ? u"Usage: "_s : u"       "_s) + u"corvane-update [--json] "_s + command->synopsis[i]
                + u'\n';
        // The summaries in the table start in lower case and have no full stop; both are put right
        // here for use as a sentence.
        text += u'\n' + wrapped(command->summary.left(1).toUpper() + command->summary.mid(1) + u'.', 0, 0);
    }
    text += u"\nOptions:\n"_s;
    constexpr qsizetype kOptionColumn = 24;
    for (const OptionSpec &option : optionTable()) {
        if (command && !command->options.contains(option.name) && !isGlobalOption(option.name))
            continue;
        const QString name = option.value.isEmpty() ? option.name : option.name + u' ' + option.value;
        // 2 blanks, the name padded to 21 and 1 blank make 24, the column where the help begins. A
        // longer name is not cut; wrapped then goes on from the real length of head.
        const QString head = u"  "_s + name.leftJustified(kOptionColumn - 3) + u' ';
        text += head + wrapped(option.help, kOptionColumn, head.size());
    }
    // What is kept on this PC needs no handheld to be listed.
    if (command && command->name == u"backups"_s)
        text += u"\nWithout --device every handheld whose copies are kept on this PC is listed,\n"
                u"connected or not.\n"_s;
    else if (!command || command->options.contains(u"--device"_s))
        text += u"\nWithout --device the handheld is the folder named by CORVANE_DEVICE_ROOT, else\n"
                u"the handhelds on their USB cables (through corvane-linkd), then each mounted\n"
                u"removable volume that holds a DUVIRA folder.\n"_s;
    text += u"\nExit status: 0 success, 1 the work failed, 2 wrong usage, 3 no device found.\n"_s;
    return text;
}

} // namespace cli
