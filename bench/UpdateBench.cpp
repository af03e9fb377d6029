/*
 * Runs one course Update against a folder that stands for the device, and measures how long it
 * takes and how late key presses are handled meanwhile. runUpdate prepares the folders, picks a
 * device, connects, and only then starts the clocks and calls the driver on the window's thread.
 * Another thread presses keys during the run, and with an emulated link one more serves the
 * handheld. PhaseProgress records when phases begin, so that a late press can be matched to the
 * work going on. Figures are reported only after the files left on the device have been checked.
 */
#include "UpdateBench.h"

#include "app/ProgramTurn.h"
#include "base/Ansi.h"
#include "base/Controls.h"
#include "base/HandheldIdentity.h"
#include "base/Session.h"
#include "BenchSupport.h"
#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "device/FolderDevice.h"
#include "device/InfoFile.h"
#include "device/PairInstaller.h"
#include "device/rapi/RapiDevice.h"
#include "i18n/ServerTexts.h"
#include "InputLatency.h"
#include "rapi/TcpSessionSource.h"
#include "RapiListener.h"
#include "server/RequestQuery.h"
#include "support/MemoryStore.h"
#include "support/SlowCardDevice.h"
#include "support/WindowView.h"
#include "update/DownloadDriver.h"
#include "update/UpdateSteps.h"
#include "workspace/TempFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

// Names the step of the run that is going on, by the progress bar's phases: the
// fetch, then each copy to the device.
class PhaseProgress : public base::Progress {
public:
    // The counter numbers the phases in the order they start: the first start() enters "progress
    // 1" and its finish() enters "after progress 1".
    void start(base::ProgressStep, qint64) override { enter("progress " + QByteArray::number(++started)); }
    void advance(qint64) override { }
    void finish() override { enter("after progress " + QByteArray::number(started)); }

    // Until the clock is started, changes are noted at 0 ms. Entries are appended as time passes,
    // and phaseAt() relies on that order.
    void enter(const QByteArray &name) { changes.append({clock.isValid() ? clock.nsecsElapsed() / 1e6 : 0.0, name}); }
    // The phase going on at a moment of the run.
    QByteArray phaseAt(double ms) const
    {
        // The last change at or before the moment wins. With "progress 1" at 2 ms and "after
        // progress 1" at 80 ms, 50 ms gives "progress 1" and 1 ms gives "start".
        QByteArray phase = "start";
        for (const auto &[at, name] : changes) {
            if (at > ms)
                break;
            phase = name;
        }
        return phase;
    }

    QElapsedTimer clock;
    int started = 0;
    QList<std::pair<double, QByteArray>> changes;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs of presses handled later than the limit, one line each, with the phase in
// which the run began.
void traceLatePresses(const QList<InputLatencyMeter::Press> &presses, const PhaseProgress &progress, double limitMs)
{
    qsizetype first = -1;
    double worst = 0;
    // The loop goes one step past the end, where late is false, so that a run reaching the last
    // press is printed too. With a limit of 20 ms and latencies of 5, 30, 45 and 8 ms, the run
    // starts at index 1, closes at index 3, and is printed as 2 presses, up to 45 ms late.
    for (qsizetype i = 0; i <= presses.size(); ++i) {
        const bool late = i < presses.size() && presses[i].latencyMs > limitMs;
        if (late && first < 0) {
            first = i;
            worst = 0;
        }
        if (late) {
            worst = std::max(worst, presses[i].latencyMs);
            continue;
        }
        if (first < 0)
            continue;
        std::printf("input late: %lld presses from %.1f ms to %.1f ms, up to %.1f ms late (%s)\n",
                    static_cast<long long>(i - first), presses[first].pressedAtMs, presses[i - 1].pressedAtMs, worst,
                    progress.phaseAt(presses[first].pressedAtMs).constData());
        first = -1;
    }
}

bool appendSamples(const QString &path, const QList<InputLatencyMeter::Press> &presses)
{
    // Append mode lets the samples of several benchmark runs gather in one file, one latency in
    // milliseconds per line.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray lines;
    for (const InputLatencyMeter::Press &press : presses)
        lines += QByteArray::number(press.latencyMs, 'f', 3) + '\n';
    return file.write(lines) == lines.size();
}

int fail(const char *what)
{
    std::fprintf(stderr, "corvane-bench update: %s\n", what);
    return 1;
}

// An old pair on the device, whole for the serial number: golf.db of synthetic
// course lines, written and digested block by block.
bool writeOldPair(const QString &dbFolder, const QByteArray &serial, qint64 bytes)
{
    QFile database(dbFolder + u"/golf.db"_s);
    if (!database.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QCryptographicHash digest(QCryptographicHash::Md5);
    const QByteArray line = "H,1,4,1,350,old course of an earlier update\r\n"_ba;
    QByteArray block;
    // A full block is 1024 lines of 45 bytes, 46080 bytes, and the last one is cut to fit: 100000
    // bytes become blocks of 46080, 46080 and 7840. The file size must be exact, because runUpdate
    // compares it with the size of the kept copy.
    for (qint64 written = 0; written < bytes; written += block.size()) {
        block = line.repeated(1024).left(std::min<qint64>(bytes - written, line.size() * 1024));
        if (database.write(block) != block.size())
            return false;
        digest.addData(block);
    }
    database.close();
    // The serial number goes into the digest after the last database byte. Another order would
    // give a digest that does not fit the pair.
    digest.addData(serial);
    return writeFile(dbFolder + u"/golf.inf"_s,
                     device::InfoFile::of(QDate(2008, 12, 5), digest.result().toHex()).content());
}

} // namespace

namespace {

// The emulated handheld on its USB link, served on a thread of this process.
struct LinkedHandheld {
    LinkedHandheld(const QString &folder, int msPerKiB)
        : listener(rapi::Dialect::Rapi2, folder,
                   std::make_shared<emulator::DeviceFaults>(emulator::DeviceFaults::Settings{
                       std::nullopt, std::nullopt, {}, std::nullopt, msPerKiB, {}, {}, {}, {}}))
        , port(listener.listen(0))
    {
        // The thread holds a pointer to this object, so the object must stay where it was built.
        // Without a port no thread is started, and runUpdate reports the failure.
        if (port != 0)
            serving = std::thread([this] { listener.run(); });
    }
    // The listener is stopped first because join() waits for run() to return. A std::thread
    // destroyed while still joinable would end the process.
    ~LinkedHandheld()
    {
        listener.stop();
        if (serving.joinable())
            serving.join();
    }
    // Members are initialized in the order declared: port is set by a call on listener, so
    // listener must stand before it.
    emulator::RapiListener listener;
    quint16 port;
    std::thread serving;
};

} // namespace

// Uses the same request type, number and course ids as the request in runUpdate, but only the
// serial number of the handheld is filled in. The empty literal after CORVANE_REQUEST_SECRET is
// joined to it at compile time, so the macro must be a string literal.
QByteArray courseDatabaseUrl(const UpdateOptions &options)
{
    base::HandheldIdentity handheld;
    handheld.strSerialNumber = options.serial;
    return options.endpoint
        + server::BuildQuery({server::RequestType::CourseDatabase, 0, options.courseIds}, handheld, 0,
                             CORVANE_REQUEST_SECRET ""_ba);
}

int runUpdate(const UpdateOptions &options)
{
    const QString work = QDir(options.workFolder).absolutePath();
    const QString temp = work + u"/temp/"_s;
    const QString deviceRoot = work + u"/device"_s;
    // A backup folder is named only when there is an old pair to keep. Otherwise the path stays
    // empty, and the check for a kept copy further down is skipped.
    const QString backups = options.oldPairBytes > 0 ? work + u"/backups"_s : QString();
    if (!QDir().mkpath(temp) || !QDir().mkpath(deviceRoot + u"/DUVIRA/DB"_s)
        || !writeFile(deviceRoot + u"/DUVIRA/serial.inf"_s, options.serial)
        || (options.oldPairBytes > 0
            && !writeOldPair(deviceRoot + u"/DUVIRA/DB"_s, options.serial, options.oldPairBytes)))
        return fail("cannot prepare the work folder");

    base::Session session;
    session.strTempFolder = temp;
    session.strCountyFile = u"County.mx"_s;
    app::Operations operations;
    const base::Turn turn = app::makeProgramTurn(operations);
    PhaseProgress progress;
    // The window's rendering of the run, in memory.
    WindowView view(session, &progress);

    // The handheld outlives the device that holds a session with it.
    std::optional<LinkedHandheld> handheld;
    std::unique_ptr<device::WindowsCE> device;
    // The link takes precedence over the card rate, which is then ignored. All three kinds of
    // device are given deviceRoot, so the checks after the run read the same folder whichever was
    // used.
    if (options.linkMsPerKiB >= 0) {
        // emplace() builds the handheld in place, as its serving thread needs.
        handheld.emplace(deviceRoot, options.linkMsPerKiB);
        if (handheld->port == 0)
            return fail("the emulated handheld does not listen");
        device = std::make_unique<device::RapiDevice>(
            std::make_unique<rapi::TcpSessionSource>(u"127.0.0.1"_s, handheld->port, rapi::Dialect::Rapi2, turn), turn);
    } else if (options.cardBytesPerSecond > 0) {
        device = std::make_unique<device::SlowCardDevice>(deviceRoot, options.cardBytesPerSecond);
    } else {
        device = std::make_unique<device::FolderDevice>(deviceRoot);
    }
    device::WindowsCE &ce = *device;
    // These objects build on one another and on the device. Locals are destroyed in reverse order,
    // so the device is still there while they go.
    device::DeviceFiles files(ce, turn, view.sink);
    device::DeviceConnection connection(files);
    device::PairInstaller installer(files, connection, [&session] { return workspace::stagingFilePath(session); });
    // Connecting happens before the clocks start and is not part of the reported seconds.
    if (!connection.ConnectDevice() || !connection.IsDeviceConnected())
        return fail("the device does not answer");
    // What the Connect step found; the walk is measured on its own.
    const base::HandheldIdentity connected{options.serial, u"\\DUVIRA\\"_s, u"\\DUVIRA\\DB\\"_s};

    basRegistry::MemoryStore store;
    update::UpdateSteps steps({store, turn, &view.sink, {}, &installer, backups});
    update::DownloadDriver driver({session, turn, view.sink, steps}, {options.endpoint, CORVANE_REQUEST_SECRET ""_ba});
    // With 0 the driver keeps the limit it has by itself.
    if (options.bodyLimit > 0)
        driver.setBodyLimit(options.bodyLimit);
    // The transfer list that asked for the courses.
    const update::DownloadRequest request{
        {server::RequestType::CourseDatabase, 0, options.courseIds}, connected, [] { return 1; }};

    // The window a user would type into during the Update.
    QWidget window;
    // A widget has no window handle until it is shown, and the meter needs one to press keys on.
    // The events of showing are handled here, so that they do not delay the first presses.
    window.show();
    QCoreApplication::processEvents();
    InputLatencyMeter input(*window.windowHandle());

    QElapsedTimer clock;
    // The three clocks are started directly after one another, so a press time counted from
    // input.start() can be looked up among phase times counted from progress.clock.
    input.start();
    clock.start();
    progress.clock.start();
    // The driver runs on the window's thread, so a press is handled only when the Update lets
    // events be processed. Long stretches without that show up as latency.
    const update::DownloadResult result = driver.DownloadData(request);
    // The time is taken before input.stop(), which may go on processing events for up to 30
    // seconds.
    const double seconds = clock.nsecsElapsed() / 1e9;
    input.stop();

    // Read after stop(), when even the presses never handled have an end time. Before that, their
    // latency would still be growing.
    const QList<InputLatencyMeter::Press> presses = input.presses();
    if (options.traceInputMs > 0) {
        for (const auto &[at, name] : std::as_const(progress.changes))
            std::printf("phase %s at %.1f ms\n", name.constData(), at);
        traceLatePresses(presses, progress, options.traceInputMs);
    }
    if (!options.inputSamplesPath.isEmpty() && !appendSamples(options.inputSamplesPath, presses))
        return fail("cannot write the input latencies");
    for (const base::ShownMessage &shown : std::as_const(view.messages.shown))
        std::fprintf(stderr, "message: %s\n", Ansi::toBytes(shown.text).constData());
    // Any message shown counts as a failure, even if the result itself reports none.
    if (!view.messages.shown.isEmpty() || result.failed() || !result.endsWithClose())
        return fail("the Update did not end well");

    QFile info(deviceRoot + u"/DUVIRA/DB/golf.inf"_s);
    if (!info.open(QIODevice::ReadOnly))
        return fail("no golf.inf on the device");
    const device::InfoFile infoFile = device::InfoFile::parse(info.readAll());
    // The digest only has to be present here. It is not computed again, but its value is reported
    // below.
    if (infoFile.digest.isEmpty())
        return fail("golf.inf holds no digest");
    const qint64 databaseBytes = QFileInfo(deviceRoot + u"/DUVIRA/DB/golf.db"_s).size();
    qint64 keptBytes = 0;
    if (options.oldPairBytes > 0) {
        // Both optional results are tested before they are used. If either is missing, the path is
        // empty, the kept size is 0, and the comparison with the old size fails the run.
        const QString copy
            = result.database && result.database->install ? result.database->install->backupCopy : QString();
        keptBytes = copy.isEmpty() ? 0 : QFileInfo(copy + u"/golf.db"_s).size();
        if (keptBytes != options.oldPairBytes)
            return fail("the old pair was not kept whole");
    }
    // The small file counts towards the handheld's time as well. For example, 1047552 bytes of
    // golf.db and 1024 of golf.inf make 1024 KiB, which at 2 ms per KiB is reported as 2048.000
    // ms.
    const qint64 infoBytes = QFileInfo(info).size();

    report("seconds", QByteArray::number(seconds, 'f', 6));
    report("db_bytes", QByteArray::number(databaseBytes));
    report("kept_bytes", QByteArray::number(keptBytes));
    report("digest", infoFile.digest);
    // The handheld's own time for the bytes written to it, which the link adds to.
    if (options.linkMsPerKiB >= 0)
        report("handheld_write_ms",
               QByteArray::number(double(databaseBytes + infoBytes) / 1024.0 * options.linkMsPerKiB, 'f', 3));
    const LatencySummary latency = summarizeLatencies(presses);
    // Of several equally late presses the first is taken. An empty list gives end(), so the
    // iterator is tested before use, and the two lines on the worst press are then left out.
    const auto worst = std::max_element(presses.begin(), presses.end(),
                                        [](const auto &a, const auto &b) { return a.latencyMs < b.latencyMs; });
    report("input_count", QByteArray::number(latency.count));
    report("input_unhandled", QByteArray::number(input.unhandled()));
    report("input_p50_ms", latency.p50);
    report("input_p99_ms", latency.p99);
    report("input_max_ms", latency.max);
    if (worst != presses.end()) {
        report("input_max_at_ms", worst->pressedAtMs);
        // The value is quoted because phase names contain spaces.
        report("input_max_phase", '"' + progress.phaseAt(worst->pressedAtMs) + '"');
    }
    // The peak is that of the whole process, so it includes the emulated handheld when one is
    // served here.
    report("rss_kb", QByteArray::number(peakRssKb()));
    return 0;
}

} // namespace bench
