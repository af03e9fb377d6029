#pragma once

#include "base/Controls.h"
#include "base/HandheldIdentity.h"
#include "catalogue/CountryLists.h"
#include "device/PairInstaller.h"
#include "server/RequestQuery.h"
#include "update/DownloadResult.h"

#include <QString>

namespace update {

// What happens while the steps of an update run, in the order it happens: the one
// way the steps tell a front end anything before they return. The window shows each
// event at once in its status label and message boxes; the command line prints
// what it needs on a terminal. The progress of a download or a copy comes through
// the Progress calls.
class UpdateSink : public base::Progress {
public:
    // A download run begins: its request goes to the server.
    virtual void downloadStarted(server::RequestType type) = 0;
    // The run has failed before a good response was consumed (the fetch, a local file,
    // a course database refused); result.outcome and result.failure say how.
    virtual void downloadFailed(const DownloadResult &result) = 0;
    // The server answered with an error: first this, then each of its lines.
    virtual void errorResponseStarted() = 0;
    virtual void errorResponseLine(const QString &line) = 0;
    // Type 1: what became of the country list.
    virtual void countryListStored(const catalogue::CountryListStore &store) = 0;
    // Type 3: the install of the pair failed (before the device is asked which pair
    // it holds now).
    virtual void installFailed(const device::InstallOutcome &install) = 0;
    // The run consumed a good response and ended: course list received, no courses
    // chosen, courses downloaded, or the handheld disconnected.
    virtual void downloadEnded(const DownloadResult &result) = 0;
    // Connect: a handheld answered and its serial number has been read.
    virtual void handheldConnected(const base::HandheldIdentity &handheld) = 0;
};

} // namespace update
