// The least a Qt Widgets program does to show one window: the measure the main
// window's start-up is compared with. Prints the wall clock at the first expose.
// With --label the window also shows one line of text, which is what loads the
// fonts: the share of start-up that any window with text pays.
#include "BenchSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    bench::FirstExpose exposed([] {
        std::printf("exposed_us=%lld\n", static_cast<long long>(bench::wallClockMicroseconds()));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    QWidget window;
    window.resize(385, 600);
    if (QCoreApplication::arguments().contains(QStringLiteral("--label")))
        (new QLabel(QStringLiteral("Corvane Ride"), &window))->move(10, 10);
    window.show();
    return QApplication::exec();
}
