// A handheld on the USB link, for tests, tools and trying the program without a
// device, on a file system held in a folder. Mode --serve-rapi: remote-access
// sessions straight over loopback TCP, one per accepted connection. Mode --kind:
// the whole handheld on its cable, as corvane-linkd meets it (the prompt, the
// handshake, a password, and the sessions the desktop asks for).

#include "DeviceFaults.h"
#include "EmulatedLink.h"
#include "RapiFileServer.h"
#include "RapiListener.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text goes out as a %s argument in usage() and through fputs in main, so a percent sign in it
// would need no doubling. The options are parsed by hand further down, and a new one has to be
// entered here as well.
constexpr char kUsage[] = "usage: handheld-emulator --serve-rapi PORT --dialect 1|2 --folder DIR [--os MAJOR.MINOR]\n"
                          "                         [faults]\n"
                          "  Serves remote-access sessions on 127.0.0.1:PORT (0: any free port) and prints\n"
                          "  the bound port on the first line of standard output. The version reported is\n"
                          "  --os (by default 5.0 in the older dialect, 5.2 in the newer).\n"
                          "   or: handheld-emulator --kind newer|older --folder DIR [link options] [faults]\n"
                          "  Plays the handheld on its cable towards corvane-linkd until SIGTERM or SIGINT.\n"
                          "link options:\n"
                          "  --name NAME --password TEXT --os MAJOR.MINOR --no-ping-echo\n"
                          "  --desktop-host ADDR --bind-host ADDR (the handheld's own address)\n"
                          "  --control-port N --legacy-port N --prompt-port N --device-rapi-port N\n"
                          "faults:\n"
                          "  --drop-after-operations N   the link drops before the device carries out request N+1\n"
                          "  --drop-after-bytes N        the link drops once N bytes have come from the desktop\n"
                          "  --refuse-delete PATH        deleting this device path fails with 32 (repeatable)\n"
                          "  --hold-open PATH            this device path is held open without sharing (repeatable)\n"
                          "  --full-after-bytes N        the card is full once N bytes of files have been written\n"
                          "  --slow-write-ms-per-kib N   every KiB written takes N ms\n"
                          "  --dot-entries               every listing starts with the folders . and .., which\n"
                          "                              lead where they name\n";

// Returns the exit code for wrong options, so a caller can write "return usage(...)" and leave its
// mode in one statement.
int usage(const char *problem)
{
    std::fprintf(stderr, "handheld-emulator: %s\n%s", problem, kUsage);
    return 2;
}

// Takes exactly two unsigned numbers joined by one dot: "5.2" gives major 5 and minor 2, while
// "5", "5.2.1" and "5.x" give nullopt because at least one of the two flags stays false. Fields
// other than major and minor keep what OsVersion starts with.
std::optional<emulator::OsVersion> osVersion(const QString &text)
{
    const QStringList parts = text.split(u'.');
    bool okMajor = false, okMinor = false;
    emulator::OsVersion version;
    if (parts.size() == 2) {
        version.major = parts[0].toUInt(&okMajor);
        version.minor = parts[1].toUInt(&okMinor);
    }
    return okMajor && okMinor ? std::optional<emulator::OsVersion>(version) : std::nullopt;
}

// The result has to be tested before value is used: "abc" returns false and leaves 0, and "-3"
// returns false but leaves -3 in value.
bool number(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= 0;
}

// The faults that take no value; false for any other option.
bool faultFlag(const QString &option, emulator::DeviceFaults::Settings &faults)
{
    if (option != u"--dot-entries")
        return false;
    faults.dotEntries = true;
    return true;
}

// The folder and the faults; false for an option it does not know or a bad value.
bool folderOrFault(const QString &option, const QString &value, QString &folder,
                   emulator::DeviceFaults::Settings &faults)
{
    // The number is tried for every option, paths included, and only the branches that need one
    // look at the outcome. A numeric option with a bad value therefore drops to the last else and
    // is reported like an unknown option.
    qint64 n = 0;
    const bool numeric = number(value, n);
    // A repeated --folder or number replaces the earlier one, while --refuse-delete and
    // --hold-open collect their paths. The limit of 60000 also keeps the cast to int exact.
    if (option == u"--folder")
        folder = value;
    else if (option == u"--drop-after-operations" && numeric)
        faults.dropAfterOperations = n;
    else if (option == u"--drop-after-bytes" && numeric)
        faults.dropAfterBytes = n;
    else if (option == u"--refuse-delete")
        faults.refuseDelete.append(value);
    else if (option == u"--hold-open")
        faults.heldOpen.append(value);
    else if (option == u"--full-after-bytes" && numeric)
        faults.fullAfterBytes = n;
    else if (option == u"--slow-write-ms-per-kib" && numeric && n <= 60000)
        faults.slowWriteMsPerKiB = int(n);
    else
        return false;
    return true;
}

int serveRapi(const QStringList &arguments)
{
    // Optional, so that a port of 0, which asks for any free port, can be told from a port that
    // was not given.
    std::optional<qint64> port;
    std::optional<rapi::Dialect> dialect;
    std::optional<emulator::OsVersion> version;
    QString folder;
    emulator::DeviceFaults::Settings faults;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        // Flags come before the check for a value. Otherwise --dot-entries as the last argument
        // would be refused for lacking one, and anywhere else it would swallow the option after
        // it.
        if (faultFlag(option, faults))
            continue;
        if (i + 1 >= arguments.size())
            return usage("an option lacks its value");
        const QString value = arguments.at(++i);
        qint64 n = 0;
        const bool numeric = number(value, n);
        // A known option with a bad value, such as port 70000 or dialect 3, fails its own branch
        // and reaches folderOrFault, which does not know it and so turns it into the usage error.
        if (option == u"--serve-rapi" && numeric && n <= 65535)
            port = n;
        else if (option == u"--dialect" && (value == u"1" || value == u"2"))
            dialect = value == u"1" ? rapi::Dialect::Rapi1 : rapi::Dialect::Rapi2;
        else if (option == u"--os" && osVersion(value))
            version = osVersion(value);
        else if (!folderOrFault(option, value, folder, faults))
            return usage("unknown option or bad value");
    }
    if (!port || !dialect || folder.isEmpty())
        return usage("--serve-rapi, --dialect and --folder are needed");
    if (!QFileInfo(folder).isDir())
        return usage("the folder does not exist");

    // Without --os the version follows from the dialect. The folder is made absolute here, so what
    // the listener holds does not depend on the working directory.
    emulator::RapiListener listener(*dialect, version.value_or(emulator::OsVersion::speaking(*dialect)),
                                    QDir(folder).absolutePath(),
                                    std::make_shared<emulator::DeviceFaults>(std::move(faults)));
    // The cast loses nothing, as the parser let through only 0 to 65535. The port that comes back
    // is the one really bound, which matters when 0 was asked for; a result of 0 means failure.
    const quint16 bound = listener.listen(quint16(*port));
    if (bound == 0) {
        std::fprintf(stderr, "handheld-emulator: cannot listen on 127.0.0.1:%lld: %s\n", *port, std::strerror(errno));
        return 1;
    }
    std::printf("%u\n", unsigned(bound));
    // Standard output into a pipe is buffered, so without the flush a test waiting to read the
    // port could wait for as long as run() goes on.
    std::fflush(stdout);
    listener.run();
    return 0;
}

// Global because a signal handler is given nothing but the signal number; playHandheld passes it
// on by reference as the stop flag of the link.
std::atomic<bool> stopRequested{false};

// Does no more than set the flag, since very little else is allowed inside a signal handler. The
// link ends when its own code next looks at the flag.
void requestStop(int)
{
    stopRequested = true;
}

// Parses the link options once here, to find the leftover arguments and the version for the
// sessions, and then gives the whole argument list to runEmulatedDevice, which works from the
// options again.
int playHandheld(const QStringList &arguments)
{
    QString error;
    QStringList rest;
    const auto device = emulator::link::parseDeviceOptions(arguments, &error, &rest);
    if (!device)
        return usage(qPrintable(error));
    QString folder;
    emulator::DeviceFaults::Settings settings;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString &option = rest.at(i);
        if (faultFlag(option, settings))
            continue;
        if (i + 1 >= rest.size())
            return usage("an option lacks its value");
        if (!folderOrFault(option, rest.at(++i), folder, settings))
            return usage("unknown option or bad value");
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return usage("--folder must name an existing folder");
    // From here on the two signals ask the link to end, so the process leaves through the return
    // value of runEmulatedDevice instead of being killed.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    // The faults count over every session of the link, as on one card.
    const auto faults = std::make_shared<emulator::DeviceFaults>(std::move(settings));
    const QString root = QDir(folder).absolutePath();
    // The handheld's sessions report the version its info record gave.
    const emulator::OsVersion version{device->osMajor, device->osMinor, device->osBuild};
    return emulator::link::runEmulatedDevice(
        arguments,
        [root, faults, version](int fd, rapi::Dialect dialect) {
            // Each session gets a thread of its own so that the handler returns at once and the
            // device goes on answering its link. Everything is captured by value because the
            // thread is detached and may outlive this call; the shared pointer keeps the one set
            // of fault counters alive.
            std::thread([fd, dialect, version, root, faults] {
                emulator::RapiFileServer(fd, dialect, version, root, faults).serve();
            }).detach();
        },
        stopRequested);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Help that was asked for goes to standard output with code 0; a call without arguments is a
    // mistake, so the same text goes to standard error with code 2. Help is recognised only as the
    // first argument.
    if (arguments.isEmpty() || arguments.first() == u"--help" || arguments.first() == u"-h") {
        std::fputs(kUsage, arguments.isEmpty() ? stderr : stdout);
        return arguments.isEmpty() ? 2 : 0;
    }
    // The mode option may stand anywhere. When both modes are given this one wins, and serveRapi
    // then refuses --kind as unknown.
    if (arguments.contains(u"--serve-rapi"_s))
        return serveRapi(arguments);
    if (arguments.contains(u"--kind"_s))
        return playHandheld(arguments);
    return usage("no mode given");
}
