#pragma once

#include "update/UpdateSink.h"

#include <QString>
#include <QTextStream>

namespace cli {

// The command line's side of the update flow. While standard error is a terminal
// it says there, in words of its own, what is going on, and shows the progress of
// a download or a copy; otherwise it says nothing: what happened is in the report.
class TerminalSink : public update::UpdateSink {
public:
    // live: nullptr when nothing is to be shown while the work runs.
    explicit TerminalSink(QTextStream *live)
        : live_(live)
    {
    }

    // The handheld the next lines are about ("usb:Green", "/media/card1"); empty: none.
    void setSubject(const QString &subject) { subject_ = subject; }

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

    QTextStream *live_;
    QString subject_;
    qint64 total_ = -1;
    int shownPercent_ = -1;
    qint64 shownKiB_ = -1;
};

} // namespace cli
