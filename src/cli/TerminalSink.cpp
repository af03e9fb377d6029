#include "TerminalSink.h"

#include "base/Ansi.h"
#include "cli/ReportText.h"

#include <algorithm>

namespace cli {

using namespace Qt::Literals::StringLiterals;
using update::DownloadOutcome;

void TerminalSink::say(const QString &line)
{
    if (!live_)
        return;
    // Clears a progress line that may stand there.
    *live_ << "\r\x1b[K" << (subject_.isEmpty() ? QString() : subject_ + u": "_s) << line << '\n';
    live_->flush();
}

void TerminalSink::start(base::ProgressStep, qint64 total)
{
    total_ = total;
    shownPercent_ = -1;
    shownKiB_ = -1;
}

void TerminalSink::advance(qint64 done)
{
    if (!live_)
        return;
    if (total_ > 0) {
        const int percent = int(std::min<qint64>(100, done * 100 / total_));
        if (percent == shownPercent_)
            return;
        shownPercent_ = percent;
        *live_ << "\r\x1b[K  " << percent << " %";
    } else {
        const qint64 kib = done / 1024;
        if (kib / 64 == shownKiB_ / 64 && shownKiB_ >= 0)
            return;
        shownKiB_ = kib;
        *live_ << "\r\x1b[K  " << kib << " KiB";
    }
    live_->flush();
}

void TerminalSink::finish()
{
    if (live_) {
        *live_ << "\r\x1b[K";
        live_->flush();
    }
    total_ = -1;
}

void TerminalSink::downloadStarted(server::RequestType type)
{
    switch (type) {
    case server::RequestType::CountryList:
        say(u"asking the course server for the country list"_s);
        break;
    case server::RequestType::CourseList:
        say(u"asking the course server for the courses of the region"_s);
        break;
    case server::RequestType::CourseDatabase:
        say(u"asking the course server for the course database"_s);
        break;
    }
}

// What failed is told with the report, on standard error as well; a second account
// here would only repeat it.
void TerminalSink::downloadFailed(const update::DownloadResult &)
{
    say(u"the download failed"_s);
}

void TerminalSink::errorResponseStarted()
{
    say(u"the course server answered with an error:"_s);
}

void TerminalSink::errorResponseLine(const QString &line)
{
    say(u"  "_s + line);
}

void TerminalSink::countryListStored(const catalogue::CountryListStore &store)
{
    say(store.stored() ? u"country list stored"_s : countryListProblem(store));
}

void TerminalSink::installFailed(const device::InstallOutcome &)
{
    say(u"golf.db and golf.inf could not be written"_s);
}

void TerminalSink::downloadEnded(const update::DownloadResult &result)
{
    switch (result.outcome) {
    case DownloadOutcome::CourseListReceived:
        say(u"course list received"_s);
        break;
    case DownloadOutcome::CoursesDownloaded:
        if (result.database)
            say(u"golf.db and golf.inf written"_s);
        break;
    default:
        break;
    }
}

void TerminalSink::handheldConnected(const base::HandheldIdentity &handheld)
{
    say(u"serial number "_s + Ansi::toText(handheld.strSerialNumber).trimmed());
}

} // namespace cli
