/*
 * Builds a large folder tree on disk and times the search for one file in it through the program's
 * own device classes. makeWalkTree must have prepared the root before runWalk, which takes a
 * search without a match for a failure. The match sits under the last entry of the root's listing,
 * so a walk in that order passes the filler folders first. Both return 0 on success and 1 on the
 * first failure.
 */
#include "WalkBench.h"

#include "app/ProgramTurn.h"
#include "base/Ansi.h"
#include "base/Controls.h"
#include "base/Session.h"
#include "BenchSupport.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "support/RecordingSeams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <dirent.h>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kTopFolders = 40;
constexpr int kSubFolders = 49; // per top folder: 40 + 40 * 49 = 2,000 folders
constexpr int kFilesPerFolder = 10; // 2,000 * 10 = 20,000 files

bool touch(const QString &path)
{
    // WriteOnly truncates, so a file left from an earlier build ends up with one byte again.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Names in the order the file system lists them, which is the order of the walk.
QStringList listingOrder(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    // readdir keeps the file system's own order, where a QDir listing would sort by name by
    // default.
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name != "." && name != "..")
            names.append(QString::fromUtf8(name));
    }
    ::closedir(dir);
    return names;
}

bool fillFolder(const QString &folder)
{
    for (int file = 0; file < kFilesPerFolder; ++file) {
        if (!touch(folder + u"/course%1.dat"_s.arg(file)))
            return false;
    }
    return true;
}

} // namespace

int makeWalkTree(const QString &root)
{
    QDir().mkpath(root);
    for (int top = 0; top < kTopFolders; ++top) {
        // Padded to two digits: Folder00 to Folder39.
        const QString topFolder = root + u"/Folder%1"_s.arg(top, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(topFolder) || !fillFolder(topFolder))
            return 1;
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const QString subFolder = topFolder + u"/Sub%1"_s.arg(sub, 2, 10, QLatin1Char('0'));
            if (!QDir().mkpath(subFolder) || !fillFolder(subFolder))
                return 1;
        }
    }
    // The folder that holds DUVIRA must come last in the root's listing; the listing
    // order depends on the file system, so names are tried until one does.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // mkdir fails on a name that exists, so an Apps folder left by an earlier build ends this
        // one with 1 when its number comes up.
        const QString name = u"Apps%1"_s.arg(attempt);
        if (!QDir(root).mkdir(name))
            return 1;
        if (listingOrder(root).constLast() == name) {
            const QString duvira = root + u"/"_s + name + u"/DUVIRA"_s;
            if (!QDir().mkpath(duvira) || !touch(duvira + u"/serial.inf"_s))
                return 1;
            std::printf("match=%s/DUVIRA/serial.inf\n", qPrintable(name));
            return 0;
        }
        // A rejected folder has to go, or each failed attempt would add a folder to the walk being
        // timed.
        QDir(root).rmdir(name);
    }
    return 1;
}

int runWalk(const QString &root, int runs)
{
    base::Session session;
    app::Operations operations;
    const base::Turn turn = app::makeProgramTurn(operations);
    base::NoProgress progress;
    device::FolderDevice ce(QDir(root).absolutePath());
    device::DeviceFiles files(ce, turn, progress);
    device::DeviceConnection connection(files);
    if (!connection.ConnectDevice()) {
        std::fprintf(stderr, "corvane-bench walk: the folder device does not answer\n");
        return 1;
    }
    QList<double> times;
    for (int run = 0; run < runs; ++run) {
        // The clock starts after the connection is made and is read before any check or printing,
        // so a time covers the search alone.
        QElapsedTimer clock;
        clock.start();
        const bool found = connection.FindSerialFile(u"\\"_s);
        times.append(clock.nsecsElapsed() / 1e6);
        // The folder is compared as well as the result, so a match elsewhere does not pass as a
        // valid time.
        if (!found || !connection.handheld().strDeviceAppFolder.endsWith(u"\\DUVIRA\\"_s)) {
            std::fprintf(stderr, "corvane-bench walk: DUVIRA\\serial.inf not found\n");
            return 1;
        }
        std::printf("walk_ms=%.3f\n", times.constLast());
    }
    report("found", Ansi::toBytes(connection.handheld().strDeviceAppFolder));
    report("walk_median_ms", median(times));
    return 0;
}

} // namespace bench
