#pragma once

#include "cli/Console.h"
#include "update/UpdateSink.h"

#include <QString>

namespace cli {

// The command line's side of the update flow, one for each handheld worked on (and
// one for the catalogue's downloads). While standard error is a terminal it says
// there, in words of its own, what is going on, and shows the progress of a download
// or a copy; otherwise it says nothing: what happened is in the report.
class TerminalSink : public update::UpdateSink {
public:
    // subject: the handheld the lines are about ("usb:Green", "/media/card1"); empty: none.
    TerminalSink(Console &console, QString subject);
    ~TerminalSink() override;
    TerminalSink(const TerminalSink &) = delete;
    TerminalSink &operator=(const TerminalSink &) = delete;

    void start(base::ProgressStep step, qint64 total) override;
    void advance(qint64 done) override;
    void finish() override;

    void downloadStarted(server::RequestType type) override;
    void downloadFailed(const update::DownloadResult &result) override;
    void errorResponseStarted() override;
    void errorResponseLine(const QString &line) override;
    void countryListStored(const catalogue::CountryListStore &store) override;
    void installFailed(const device::InstallOutcome &install) override;
    void downloadEnded(const update::DownloadResult &result) override;
    void handheldConnected(const base::HandheldIdentity &handheld) override;

private:
    void say(const QString &line);

    Console &console_;
    QString subject_;
    int slot_;
};

} // namespace cli
