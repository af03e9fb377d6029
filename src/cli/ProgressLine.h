#pragma once

#include "base/Controls.h"

#include <QList>
#include <QString>

// The progress line of corvane-update on a terminal, as fwupdmgr and curl show
// theirs: what is being done, a bar, the bytes done of the total and the rate.
// Plain functions of the figures; the console decides when to draw.
namespace cli {

// "512 B", "87.0 kB", "12.3 MB", "1.20 GB": decimal units, as sizes are given in
// README and by the course server.
QString byteCount(qint64 bytes);
// "3.4 MB/s".
QString byteRate(double bytesPerSecond);
// "[#######-------------]": `width` marks between the brackets, the done part as
// '#'; a fraction outside 0 to 1 is taken as its nearest end.
QString progressBar(double fraction, int width);
// "download", "write to handheld", "read back", "backup".
QString stepName(base::ProgressStep step);

// Where one step of one handheld (or of a catalogue download) stands.
struct StepProgress {
    base::ProgressStep step = base::ProgressStep::Download;
    qint64 done = 0;
    // -1 when the length is not known.
    qint64 total = -1;
    // Negative while too little time has passed to tell.
    double bytesPerSecond = -1;
};

// "download  [#####---------------]  2.5 MB of 10.0 MB  1.2 MB/s"; without a known
// total, "download  2.5 MB  1.2 MB/s".
QString stepLine(const StepProgress &progress);

// Several handhelds at once, on one line: "[####----------------]  4 of 20
// handhelds done  download 5, write to handheld 3  35.2 MB/s". `working` holds the
// step of every handheld that is in one.
QString summaryLine(int done, int count, const QList<base::ProgressStep> &working, double bytesPerSecond);

} // namespace cli
