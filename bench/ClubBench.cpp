/*
 * Lays out one folder for each handheld, runs the update command over them in a single call in
 * this process and times that call. The folder paths serve twice: as --device arguments, and after
 * the run to read golf.db and golf.inf back. What the command writes is collected in strings and
 * printed only if it fails. Figures are reported only when the number of handhelds that pass the
 * digest check equals the number asked for.
 */
#include "ClubBench.h"

#include "BenchSupport.h"
#include "cli/UpdaterCli.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"
#include "settings/RegFileStore.h"
#include "support/SlowCardDevice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray serialOf(int handheld)
{
    // Numbers start at 1 and are padded to two digits: index 0 gives CR-CLUB-01. Longer numbers
    // are not cut, so index 99 gives CR-CLUB-100.
    return "CR-CLUB-"_ba + QByteArray::number(handheld + 1).rightJustified(2, '0');
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int fail(const char *why)
{
    std::fprintf(stderr, "corvane-bench club: %s\n", why);
    return 1;
}

} // namespace

int runClubUpdate(const ClubOptions &options)
{
    QDir().mkpath(options.workFolder);
    QStringList arguments{u"update"_s, u"--courses"_s, QString::fromLatin1(options.courseIds)};
    QStringList roots;
    for (int i = 0; i < options.handhelds; ++i) {
        const QString root = QDir(options.workFolder).filePath(u"handheld-%1"_s.arg(i + 1));
        QFile serial(root + u"/DUVIRA/serial.inf"_s);
        // Creating DUVIRA/DB also creates DUVIRA, so mkpath must come before serial.inf is opened.
        if (!QDir().mkpath(root + u"/DUVIRA/DB"_s) || !serial.open(QIODevice::WriteOnly)
            || serial.write(serialOf(i)) != serialOf(i).size())
            return fail("the handhelds' folders cannot be laid out");
        // Closing flushes the buffered serial number to the file before the update starts.
        serial.close();
        roots.append(root);
        arguments << u"--device"_s << root;
    }

    // Each handheld on a card of its own writes at the card's pace, as the handhelds
    // of a club do; without a rate its folder takes the bytes as fast as the disk.
    const qint64 cardRate = options.cardRate;
    // The return type is written out so that the SlowCardDevice pointer converts to the base class
    // pointer.
    const auto openDevice = [cardRate](const QString &root) -> std::unique_ptr<device::WindowsCE> {
        if (cardRate <= 0)
            return cli::openFolderDevice(root);
        return std::make_unique<device::SlowCardDevice>(root, cardRate);
    };

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    basRegistry::RegFileStore store(options.workFolder + u"/config/registry.reg"_s);
    cli::CliServices services{outStream,
                              errStream,
                              false,
                              {options.endpoint, QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                              store,
                              options.workFolder + u"/Temp/"_s,
                              options.workFolder + u"/backups"_s,
                              {},
                              openDevice,
                              {},
                              store.path()};
    // The clock starts after the folders and services are ready, and it is read before the files
    // are checked.
    QElapsedTimer clock;
    clock.start();
    const int code = cli::runCommandLine(arguments, services);
    const double milliseconds = double(clock.nsecsElapsed()) / 1e6;
    if (code != 0) {
        std::fprintf(stderr, "%s%s", qPrintable(out), qPrintable(err));
        return fail("the update failed");
    }
    int updated = 0;
    for (int i = 0; i < options.handhelds; ++i) {
        const QByteArray database = readAll(roots[i] + u"/DUVIRA/DB/golf.db"_s);
        const device::InfoFile info = device::InfoFile::parse(readAll(roots[i] + u"/DUVIRA/DB/golf.inf"_s));
        // A missing golf.db reads as empty and is not counted. The digest covers the database
        // followed by the serial number, so a golf.inf made for another handheld does not match
        // even when both databases are the same.
        if (!database.isEmpty()
            && info.digest == QCryptographicHash::hash(database + serialOf(i), QCryptographicHash::Md5).toHex())
            ++updated;
    }
    if (updated != options.handhelds)
        return fail("a handheld's golf.inf does not hold the digest of its golf.db and serial number");
    report("milliseconds", milliseconds);
    report("handhelds", double(options.handhelds));
    report("updated", double(updated));
    return 0;
}

} // namespace bench
