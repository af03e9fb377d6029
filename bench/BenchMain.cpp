/*
 * Turns the command line into one benchmark run: the first argument picks the command, and the
 * name and value pairs after it fill the options that the chosen bench function takes. The update
 * options are read before the command is looked at, so a command finds defaults for what was left
 * out. A command that is unknown, or that lacks a required option, matches no branch and ends at
 * the usage text with exit code 2.
 */
#include "base/Ansi.h"
#include "BenchSupport.h"
#include "ClubBench.h"
#include "ListsBench.h"
#include "UpdateBench.h"
#include "WalkBench.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

const char kUsage[]
    = "usage: corvane-bench url|update --endpoint URL? --courses IDS --serial TEXT "
      "[--work DIR] [--card-rate BYTES_PER_SECOND] [--link-ms-per-kib MS] [--body-limit BYTES] [--input-samples FILE] "
      "[--trace-input MS] [--old-pair-bytes BYTES]\n"
      "       corvane-bench club --endpoint URL? --courses IDS --handhelds N --work DIR [--card-rate "
      "BYTES_PER_SECOND]\n"
      "       corvane-bench make-tree|walk --root DIR [--runs N]\n"
      "       corvane-bench lists --work DIR [--runs N]\n";

// "--name value" pairs after the command.
QString option(const QStringList &arguments, const QString &name, const QString &fallback = {})
{
    // The first occurrence of a name counts, and its value is simply the next argument. A name
    // that stands last has no value, so the fallback is used.
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment is kept, which lets a run use a real
    // screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's turns process the events of a widgets application.
    QApplication application(argc, argv);
    // QApplication has by now taken out the arguments it handles itself, such as -platform. With
    // nothing left, value(0) gives an empty command.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString command = arguments.value(0);
    const int runs = option(arguments, u"--runs"_s, u"5"_s).toInt();

    bench::UpdateOptions update;
    update.endpoint = Ansi::toBytes(option(arguments, u"--endpoint"_s));
    update.courseIds = Ansi::toBytes(option(arguments, u"--courses"_s));
    update.serial = Ansi::toBytes(option(arguments, u"--serial"_s));
    update.workFolder = option(arguments, u"--work"_s);
    update.cardBytesPerSecond = option(arguments, u"--card-rate"_s, u"0"_s).toLongLong();
    // The default is -1 and not 0 because 0 already selects the emulated link, with no delay per
    // KiB.
    update.linkMsPerKiB = option(arguments, u"--link-ms-per-kib"_s, u"-1"_s).toInt();
    update.bodyLimit = option(arguments, u"--body-limit"_s, u"0"_s).toLongLong();
    update.inputSamplesPath = option(arguments, u"--input-samples"_s);
    update.traceInputMs = option(arguments, u"--trace-input"_s, u"0"_s).toDouble();
    update.oldPairBytes = option(arguments, u"--old-pair-bytes"_s, u"0"_s).toLongLong();

    if (command == u"url"_s && !update.endpoint.isEmpty()) {
        std::printf("%s\n", bench::courseDatabaseUrl(update).constData());
        return 0;
    }
    if (command == u"update"_s && !update.endpoint.isEmpty() && !update.workFolder.isEmpty())
        return bench::runUpdate(update);
    if (command == u"club"_s && !update.endpoint.isEmpty() && !update.workFolder.isEmpty()) {
        bench::ClubOptions club{update.endpoint, update.courseIds, option(arguments, u"--handhelds"_s, u"1"_s).toInt(),
                                update.workFolder, option(arguments, u"--card-rate"_s, u"0"_s).toLongLong()};
        return bench::runClubUpdate(club);
    }
    if (command == u"make-tree"_s && !option(arguments, u"--root"_s).isEmpty())
        return bench::makeWalkTree(option(arguments, u"--root"_s));
    if (command == u"walk"_s && !option(arguments, u"--root"_s).isEmpty())
        return bench::runWalk(option(arguments, u"--root"_s), runs);
    if (command == u"lists"_s && !update.workFolder.isEmpty())
        return bench::runLists(update.workFolder, runs);
    std::fputs(kUsage, stderr);
    return 2;
}
