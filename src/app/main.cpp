#include "base/Session.h"
#include "CheckProcessRunning.h"
#include "device/DeviceDiscovery.h"
#include "device/PairBackups.h"
#include "device/WindowsCE.h"
#include "frmMain.h"
#include "ProgramTurn.h"
#include "settings/RegFileStore.h"
#include "workspace/TempFolder.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// A handheld on its cable that is locked: the owner types its password into a masked
// field; it goes to the handheld once and is not kept. A wrong one is told.
device::LinkSeams askTheOwner(app::Operations &operations)
{
    const QString title = QStringLiteral("Corvane Ride Rizeza");
    device::LinkSeams seams;
    seams.askPassword = [title](const QString &stableName) -> std::optional<QString> {
        bool ok = false;
        const QString password = QInputDialog::getText(
            nullptr, title, QStringLiteral("The handheld %1 is locked.\nIts password:").arg(stableName),
            QLineEdit::Password, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return password;
    };
    seams.tell = [title](const QString &text) { QMessageBox::warning(nullptr, title, text); };
    seams.turn = app::makeProgramTurn(operations);
    return seams;
}

} // namespace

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
    // The window's operations, which the link's turns (made before the window) share:
    // a close during a link operation unwinds it as it unwinds any other.
    app::Operations operations;
    basRegistry::RegFileStore store(basRegistry::RegFileStore::defaultPath());
    const std::unique_ptr<device::WindowsCE> device = device::createPlatformDevice(askTheOwner(operations));
    frmMainServices services{session,
                             store,
                             *device,
                             nullptr,
                             {QByteArrayLiteral(CORVANE_ENDPOINT_URL), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                             workspace::defaultTempFolder(),
                             device::PairBackups::defaultRoot()};
    services.operations = &operations;
    frmMain window(std::move(services));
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
