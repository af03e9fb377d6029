#include "base/Session.h"
#include "CheckProcessRunning.h"
#include "device/PairBackups.h"
#include "device/WindowsCE.h"
#include "frmMain.h"
#include "settings/RegFileStore.h"
#include "workspace/TempFolder.h"

#include <QApplication>

namespace CheckProcessRunning {

// Refuses a second copy of the program, silently; otherwise shows the main window.
int Main(int argc, char **argv)
{
    const bool holdsLock = takeInstanceLock(defaultInstanceLockPath());
    if (!mayStart(runningProcessNames(), holdsLock))
        return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvanePlusMobileGolf"));
    QApplication::setDesktopFileName(QStringLiteral("corvane-ride"));

    base::Session session;
    basRegistry::RegFileStore store(basRegistry::RegFileStore::defaultPath());
    const std::unique_ptr<device::WindowsCE> device = device::createPlatformDevice();
    frmMain window({session,
                    store,
                    *device,
                    nullptr,
                    {QByteArrayLiteral(CORVANE_ENDPOINT_URL), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                    workspace::defaultTempFolder(),
                    device::PairBackups::defaultRoot()});
    if (!window.Load())
        return 0;
    window.show();
    return QApplication::exec();
}

} // namespace CheckProcessRunning

int main(int argc, char **argv)
{
    return CheckProcessRunning::Main(argc, argv);
}
