#include "base/Session.h"
#include "device/PairBackups.h"
#include "device/WindowsCE.h"
#include "frmMain.h"
#include "SessionWalk.h"
#include "settings/RegFileStore.h"
#include "workspace/TempFolder.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

int refuse(const QString &why)
{
    std::fprintf(stdout, "walk: FAIL - %s\n", why.toLocal8Bit().constData());
    return 2;
}

} // namespace

// The program's own window with the program's own services, walked through a
// session on the display it is given.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"CorvanePlusMobileGolf"_s);
    QApplication::setDesktopFileName(u"corvane-ride"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Walks the updater's window through a first start (the language dialog answered), Connect, a "
        u"country and a region, List Courses, two courses "
        u"added, Update and Close, against the course server at the built-in endpoint and the device folder "
        u"CORVANE_DEVICE_ROOT. XDG_CONFIG_HOME and XDG_CACHE_HOME must name the walk's own folders."_s);
    parser.addHelpOption();
    const QCommandLineOption screenshots(u"screenshots"_s, u"Folder for the screenshot of each step."_s, u"folder"_s);
    parser.addOption(screenshots);
    const QCommandLineOption linkFolder(
        u"link-folder"_s,
        u"Walk a handheld emulated on the USB link (corvane-linkd at CORVANE_LINK_SOCKET) whose files are in "
        u"this folder, instead of the device folder CORVANE_DEVICE_ROOT."_s,
        u"folder"_s);
    parser.addOption(linkFolder);
    parser.process(application);

    if (!parser.isSet(screenshots))
        return refuse(u"--screenshots FOLDER is missing"_s);
    // The walk writes golf.db: never onto a real device that happens to be mounted or
    // on its cable. Over the link, the walk's own daemon must be named.
    const bool overLink = parser.isSet(linkFolder);
    const QString deviceRoot = overLink ? parser.value(linkFolder) : qEnvironmentVariable("CORVANE_DEVICE_ROOT");
    if (overLink
        && (qEnvironmentVariable("CORVANE_LINK_SOCKET").isEmpty() || qEnvironmentVariableIsSet("CORVANE_DEVICE_ROOT")))
        return refuse(
            u"--link-folder needs CORVANE_LINK_SOCKET set to the walk's own corvane-linkd and no CORVANE_DEVICE_ROOT"_s);
    if (deviceRoot.isEmpty())
        return refuse(u"CORVANE_DEVICE_ROOT does not name a simulated device"_s);
    // The walk starts as a first run and must leave the user's own settings alone.
    if (qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty() || qEnvironmentVariable("XDG_CACHE_HOME").isEmpty())
        return refuse(u"XDG_CONFIG_HOME and XDG_CACHE_HOME must name folders of the walk"_s);

    base::Session session;
    basRegistry::RegFileStore store(basRegistry::RegFileStore::defaultPath());
    const std::unique_ptr<device::WindowsCE> device = device::createPlatformDevice();
    frmMain window({session,
                    store,
                    *device,
                    nullptr,
                    {QByteArrayLiteral(CORVANE_ENDPOINT_URL), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                    workspace::defaultTempFolder(),
                    // The pair is kept before the update, as the program does, in the
                    // walk's own data folder only.
                    qEnvironmentVariable("XDG_DATA_HOME").isEmpty() ? QString() : device::PairBackups::defaultRoot()});
    walk::SessionWalk walk(window, session, store, {deviceRoot, parser.value(screenshots)});
    return walk.run() ? 0 : 1;
}
