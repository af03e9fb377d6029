#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// Exit statuses of corvane-update.
namespace ExitCode {
constexpr int Success = 0;
constexpr int WorkFailed = 1;
constexpr int WrongUsage = 2;
constexpr int NoDevice = 3;
} // namespace ExitCode

enum class Command { None, Countries, Courses, Devices, Update, Verify, Restore };

// The command line, read but not yet acted on.
struct Invocation {
    Command command = Command::None;
    bool json = false;
    bool help = false;
    bool version = false;
    // courses: the region asked for.
    qint16 regionId = 0;
    // update: the course ids, in the order given, each once.
    QList<qint32> courseIds;
    bool transferList = false;
    bool allDevices = false;
    QStringList devices;
    // The file that holds the password of a locked handheld on the cable.
    QString passwordFile;
    // What is wrong with the command line, for the person who typed it.
    QString usageError;
};

// Reads the arguments after the program name.
Invocation parseCommandLine(const QStringList &arguments);

// The text of --help.
QString usageText();

} // namespace cli
