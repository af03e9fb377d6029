/*
 * Passes the events of one update flow on to the shared Console. Sentences go out through say
 * under the sink's subject, while progress goes to a slot that the sink holds from construction to
 * destruction. A step is reported as start, then advance, then finish, all on that slot. Failures
 * get only a short sentence here, as their reasons belong to the report.
 */
#include "TerminalSink.h"

#include "base/Ansi.h"
#include "cli/ReportText.h"

namespace cli {

using namespace Qt::Literals::StringLiterals;
using update::DownloadOutcome;

// The slot is opened with the member, because the parameter has been moved from by then. This
// relies on subject_ being declared before slot_.
TerminalSink::TerminalSink(Console &console, QString subject)
    : console_(console)
    , subject_(std::move(subject))
    , slot_(console.openSlot(subject_))
{
}

// Console is held by reference and used here a last time, so it has to outlive the sink; Updater
// declares console_ ahead of sink_ for that order.
TerminalSink::~TerminalSink()
{
    console_.closeSlot(slot_);
}

void TerminalSink::say(const QString &line)
{
    console_.status(subject_, line);
}

void TerminalSink::start(base::ProgressStep step, qint64 total)
{
    console_.stepStarted(slot_, step, total);
}

void TerminalSink::advance(qint64 done)
{
    console_.stepAdvanced(slot_, done);
}

void TerminalSink::finish()
{
    console_.stepFinished(slot_);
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

// Indented by two blanks, so that the server's lines stand out below the sentence of
// errorResponseStarted.
void TerminalSink::errorResponseLine(const QString &line)
{
    say(u"  "_s + line);
}

void TerminalSink::countryListStored(const catalogue::CountryListStore &store)
{
    say(store.stored() ? u"country list stored"_s : u"the country list was not stored"_s);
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
        // A run that ended well but carries no database result is passed over, so the line does
        // not claim files that were not written.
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
