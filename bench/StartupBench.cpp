// Start-up of the program to the first expose of its main window, built as the
// program's entry point builds it. Prints the wall clock at that moment; the caller
// notes the clock before it starts the process.
#include "base/Session.h"
#include "BenchSupport.h"
#include "CheckProcessRunning.h"
#include "device/PairBackups.h"
#include "device/WindowsCE.h"
#include "frmMain.h"
#include "settings/RegFileStore.h"
#include "workspace/TempFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // The steps of start-up, for a look at where its time goes (--steps).
    QList<std::pair<const char *, qint64>> steps{{"main", bench::wallClockMicroseconds()}};
    const auto step = [&steps](const char *name) { steps.append({name, bench::wallClockMicroseconds()}); };
    // The guard's work is part of every start; its answer is not, because another
    // copy of the program may run on this machine meanwhile.
    const bool holdsLock
        = CheckProcessRunning::takeInstanceLock(QDir::tempPath() + QStringLiteral("/corvane-bench-startup.lock"));
    const bool mayStart = CheckProcessRunning::mayStart(CheckProcessRunning::runningProcessNames(), holdsLock);

    step("guard");
    QApplication application(argc, argv);
    step("application");
    QApplication::setApplicationName(QStringLiteral("CorvanePlusMobileGolf"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane Ride Rizeza"));
    QApplication::setDesktopFileName(QStringLiteral("corvane-ride"));

    bench::FirstExpose exposed([&step] {
        step("exposed");
        std::printf("exposed_us=%lld\n", static_cast<long long>(bench::wallClockMicroseconds()));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });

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
    step("window built");
    if (!window.Load())
        return 1;
    step("loaded");
    window.show();
    step("shown");
    const int code = QApplication::exec();
    if (QCoreApplication::arguments().contains(QStringLiteral("--steps"))) {
        for (const auto &[name, at] : std::as_const(steps))
            std::printf("step %s at %lld us\n", name, static_cast<long long>(at));
    }
    std::printf("guard_would_start=%d\ncountries=%d\ntransfer_rows=%d\n", int(mayStart), window.cboCountry->count(),
                window.lstDevice->count());
    return code;
}
