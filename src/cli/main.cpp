/*
 * Starts the program with this machine's own streams, settings store, folders and device lookup,
 * and returns the exit status of runCommandLine.
 */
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

    QTextStream out(stdout);
    QTextStream err(stderr);
    basRegistry::RegFileStore store(basRegistry::RegFileStore::defaultPath());
    // The values fill CliServices by position, so their order must follow its fields; the empty
    // braces leave today unset. The streams and the store are held by reference and must outlive
    // services, which their earlier declaration ensures.
    cli::CliServices services{out,
                              err,
                              ::isatty(STDERR_FILENO) == 1,
                              {QByteArrayLiteral(CORVANE_ENDPOINT_URL), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                              store,
                              workspace::defaultTempFolder(),
                              device::PairBackups::defaultRoot(),
                              &device::handheldsThisMachine,
                              &cli::openFolderDevice,
                              {},
                              store.path()};
    return cli::runCommandLine(QCoreApplication::arguments().mid(1), services);
}
