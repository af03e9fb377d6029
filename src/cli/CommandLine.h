#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

class Updater;

// Exit statuses of corvane-update.
namespace ExitCode {
constexpr int Success = 0;
constexpr int WorkFailed = 1;
constexpr int WrongUsage = 2;
constexpr int NoDevice = 3;
} // namespace ExitCode

struct Invocation;

// One command of corvane-update: its name, its usage, the options it takes and the
// handler that carries it out. The table of them drives the parsing, the help and
// the dispatch: a new command is one row and one handler.
struct CommandSpec {
    QString name;
    // The forms of the command after "corvane-update", one a line.
    QStringList synopsis;
    // What it does, for the help.
    QString summary;
    // The options it takes beside --json and --help.
    QStringList options;
    // The one argument it takes beside its options ("REGION_ID"); empty: none.
    QString argument;
    // Reads the argument and checks what the combination of options must hold;
    // answers the empty text when the command line is right.
    QString (*check)(Invocation &call, const QString &argument) = nullptr;
    int (Updater::*handler)() = nullptr;
};

const QList<CommandSpec> &commandTable();
const CommandSpec *commandNamed(const QString &name);

// The command line, read but not yet acted on.
struct Invocation {
    const CommandSpec *command = nullptr;
    bool json = false;
    // --help, -h or "help": the usage of command, or of the program without one.
    bool help = false;
    bool version = false;
    // courses: the region asked for.
    qint16 regionId = 0;
    // update: the course ids, in the order given, each once.
    QList<qint32> courseIds;
    bool transferList = false;
    bool allDevices = false;
    QStringList devices;
    // restore: the id of the kept copy to put back; empty: the newest.
    QString backupId;
    // The file that holds the password of a locked handheld on the cable.
    QString passwordFile;
    // The options given, by name ("--device" ...), for the checks of the command.
    QStringList optionsGiven;
    // What is wrong with the command line, for the person who typed it.
    QString usageError;
};

// The ids a course list holds, and so the ids --courses and a stored transfer list
// may name: those of the catalogue, 1 to 32767.
bool isCourseId(qint64 id);
QString courseIdRange();

// Reads the arguments after the program name.
Invocation parseCommandLine(const QStringList &arguments);

// The text of --help: the program's usage with every command, or one command's.
QString usageText(const CommandSpec *command = nullptr);

} // namespace cli
