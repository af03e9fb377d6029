#include "UpdateBench.h"

#include "app/ProgramTurn.h"
#include "base/Ansi.h"
#include "base/Controls.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "BenchSupport.h"
#include "device/DeviceLink.h"
#include "device/FolderDevice.h"
#include "device/SlowCardDevice.h"
#include "i18n/ServerTexts.h"
#include "server/DownloadDriver.h"
#include "server/RequestQuery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMeterIntervalMs = 5;

// Names the step of the run that is going on, by the progress bar's phases: the
// fetch, then each copy to the device.
class PhaseProgress : public base::Progress {
public:
    void start(qint64) override { enter("progress " + QByteArray::number(++started)); }
    void advance(qint64) override { }
    void finish() override { enter("after progress " + QByteArray::number(started)); }

    void enter(const QByteArray &name)
    {
        phase = name;
        changes.append({clock.isValid() ? clock.nsecsElapsed() / 1e6 : 0.0, name});
    }

    QElapsedTimer clock;
    QByteArray phase = "start";
    int started = 0;
    QList<std::pair<double, QByteArray>> changes;
};

// A timer at a few milliseconds that notes its own lateness: the time between two
// of its ticks is the time between two processings of the event queue.
class GapMeter {
public:
    GapMeter(const PhaseProgress &progress, double traceMs)
        : progress_(progress)
        , traceMs_(traceMs)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        clock_.start();
        last_ = 0;
        timer_.start(kMeterIntervalMs);
    }
    void stop()
    {
        tick();
        timer_.stop();
    }
    double longestMs() const { return longest_ / 1e6; }
    double longestAtMs() const { return longestAt_ / 1e6; }
    QByteArray longestPhase() const { return longestPhase_; }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - last_;
        if (gap > longest_) {
            longest_ = gap;
            longestAt_ = last_;
            longestPhase_ = progress_.phase;
        }
        if (traceMs_ > 0 && gap / 1e6 > traceMs_)
            std::printf("gap %.1f ms at %.1f ms (%s)\n", gap / 1e6, last_ / 1e6, progress_.phase.constData());
        last_ = now;
    }

    const PhaseProgress &progress_;
    double traceMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longestAt_ = 0;
    QByteArray longestPhase_;
};

class DeviceOnlySteps : public server::DownloadSteps {
public:
    explicit DeviceOnlySteps(device::DeviceLink &link)
        : link_(link)
    {
    }
    void storeCountryList() override { }
    void fillCourseList(const QString &) override { }
    void writeCourseDatabase(const QString &cleanedPath) override { link_.installCourseDatabase(cleanedPath); }
    // The transfer list that asked for the courses.
    int transferRowCount() override { return 1; }

private:
    device::DeviceLink &link_;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int fail(const char *what)
{
    std::fprintf(stderr, "corvane-bench update: %s\n", what);
    return 1;
}

} // namespace

QByteArray courseDatabaseUrl(const UpdateOptions &options)
{
    base::Session session;
    session.strSerialNumber = options.serial;
    const server::WindowRequest request{3, 0, options.courseIds};
    return options.endpoint + server::BuildQuery(session, request, CORVANE_REQUEST_SECRET ""_ba);
}

int runUpdate(const UpdateOptions &options)
{
    const QString work = QDir(options.workFolder).absolutePath();
    const QString temp = work + u"/temp/"_s;
    const QString deviceRoot = work + u"/device"_s;
    if (!QDir().mkpath(temp) || !QDir().mkpath(deviceRoot + u"/DUVIRA/DB"_s)
        || !writeFile(deviceRoot + u"/DUVIRA/serial.inf"_s, options.serial))
        return fail("cannot prepare the work folder");

    base::Session session;
    session.strTempFolder = temp;
    session.strCountyFile = u"County.mx"_s;
    const base::Turn turn = app::makeProgramTurn(session);
    base::RecordingMessageBoxes messages;
    base::MemoryStatusLabel status;
    base::MemoryMainButton button;
    PhaseProgress progress;

    std::unique_ptr<device::FolderDevice> folderDevice;
    if (options.cardBytesPerSecond > 0)
        folderDevice = std::make_unique<device::SlowCardDevice>(deviceRoot, options.cardBytesPerSecond);
    else
        folderDevice = std::make_unique<device::FolderDevice>(deviceRoot);
    device::FolderDevice &ce = *folderDevice;
    device::DeviceLink link(ce, session, turn, messages, status, progress);
    if (!link.ConnectDevice() || !link.IsDeviceConnected())
        return fail("the folder device does not answer");
    // What the Connect step found; the walk is measured on its own.
    session.strDeviceAppFolder = u"\\DUVIRA\\"_s;
    session.strDeviceDbFolder = u"\\DUVIRA\\DB\\"_s;
    session.strSerialNumber = options.serial;
    session.blnSerialFound = true;

    DeviceOnlySteps steps(link);
    server::DownloadDriver driver({session, turn, messages, status, button, progress, steps, {}},
                                  {options.endpoint, CORVANE_REQUEST_SECRET ""_ba});
    const server::WindowRequest request{3, 0, options.courseIds};

    GapMeter gaps(progress, options.traceGapsMs);
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    progress.clock.start();
    driver.DownloadData(request);
    const double seconds = clock.nsecsElapsed() / 1e9;
    gaps.stop();

    if (options.traceGapsMs > 0) {
        for (const auto &[at, name] : std::as_const(progress.changes))
            std::printf("phase %s at %.1f ms\n", name.constData(), at);
    }
    for (const base::ShownMessage &shown : std::as_const(messages.shown))
        std::fprintf(stderr, "message: %s\n", Ansi::toBytes(shown.text).constData());
    if (!messages.shown.isEmpty() || !session.blnProceed || button.tag() != u"Close"_s)
        return fail("the Update did not end well");

    QFile info(deviceRoot + u"/DUVIRA/DB/golf.inf"_s);
    if (!info.open(QIODevice::ReadOnly))
        return fail("no golf.inf on the device");
    const QByteArray infoText = info.readAll();
    const qsizetype at = infoText.indexOf("md5sum      ");
    if (at < 0)
        return fail("golf.inf holds no digest");
    const qint64 databaseBytes = QFileInfo(deviceRoot + u"/DUVIRA/DB/golf.db"_s).size();

    report("seconds", QByteArray::number(seconds, 'f', 6));
    report("db_bytes", QByteArray::number(databaseBytes));
    report("digest", infoText.mid(at + 12, 32));
    report("max_gap_ms", gaps.longestMs());
    report("max_gap_at_ms", gaps.longestAtMs());
    report("max_gap_phase", '"' + gaps.longestPhase() + '"');
    report("rss_kb", QByteArray::number(peakRssKb()));
    return 0;
}

} // namespace bench
