// corvane-update with the course server's URL as its first argument, for tests that
// measure the program as a process against a server of their own: the program's own
// command line and libraries; only the endpoint is not the build setting.
#include "cli/UpdaterCli.h"
#include "device/DeviceDiscovery.h"
#include "device/PairBackups.h"
#include "settings/RegFileStore.h"
#include "workspace/TempFolder.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-update"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: updater_at_endpoint ENDPOINT_URL COMMAND...\n", stderr);
        return 2;
    }

    QTextStream out(stdout);
    QTextStream err(stderr);
    basRegistry::RegFileStore store(basRegistry::RegFileStore::defaultPath());
    cli::CliServices services{out,
                              err,
                              false,
                              {arguments.at(1).toUtf8(), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                              store,
                              workspace::defaultTempFolder(),
                              device::PairBackups::defaultRoot(),
                              &device::handheldsThisMachine,
                              &cli::openFolderDevice,
                              {}};
    return cli::runCommandLine(arguments.mid(2), services);
}
