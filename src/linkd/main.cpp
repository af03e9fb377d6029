// corvane-linkd: the desktop side of the handheld's USB link, a small system service.
#include "linkd/LinkdStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: corvane-linkd [--listen-host ADDR] [--device-host ADDR] [--prompt-host ADDR]\n"
                      "                     [--control-port N] [--legacy-port N] [--prompt-port N]\n"
                      "                     [--device-rapi-port N] [--interface NAME] [--socket PATH]\n"
                      "                     [--user NAME]\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A write to a peer that has closed its end then fails with EPIPE instead of killing the whole
    // service.
    std::signal(SIGPIPE, SIG_IGN);

    const QStringList arguments = app.arguments();
    if (arguments.size() == 2 && (arguments[1] == QStringLiteral("--help") || arguments[1] == QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QString error;
    const auto options = linkd::parseArguments(arguments, &error);
    if (!options) {
        std::fprintf(stderr, "corvane-linkd: %s\n%s", error.toLocal8Bit().constData(), kUsage);
        return 2;
    }

    // A descriptor below 0 means that socket was not handed over; one inherited socket is enough
    // to count as activated.
    const linkd::InheritedSockets inherited = linkd::socketsFromServiceManager(options->link);
    const bool activated = inherited.control >= 0 || inherited.clients >= 0;
    const bool root = ::geteuid() == 0;
    // The directory is made while the process is still root, because the user it changes to
    // further down may lack the right to create it.
    if (root && !activated)
        QDir().mkpath(QFileInfo(options->link.socketPath).absolutePath());

    linkd::LinkDaemon daemon(options->link);
    // Starting comes before either drop below, so that the daemon sets up its sockets with the
    // rights the process began with.
    if (!daemon.start(inherited, &error)) {
        std::fprintf(stderr, "corvane-linkd: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // A failed drop ends the process with status 1 before the event loop runs, so no client is
    // served with more rights than intended.
    if (root && !activated && !linkd::dropPrivileges(*options, &error)) {
        std::fprintf(stderr, "corvane-linkd: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (!root && !linkd::dropCapabilities(&error)) {
        std::fprintf(stderr, "corvane-linkd: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const QString cable = options->link.interfaceName.isEmpty() ? QString() : u'%' + options->link.interfaceName;
    std::printf("corvane-linkd: listening on %s%s control port %u legacy port %u, clients on %s\n",
                options->link.listenHost.toString().toLocal8Bit().constData(), cable.toLocal8Bit().constData(),
                unsigned(daemon.controlPort()), unsigned(daemon.legacyPort()),
                options->link.socketPath.toLocal8Bit().constData());
    // Stdout is fully buffered when it is not a terminal, and exec() blocks, so without the flush
    // the line could stay unseen.
    std::fflush(stdout);
    return app.exec();
}
