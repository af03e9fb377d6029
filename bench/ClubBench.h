#pragma once

#include <QByteArray>
#include <QString>

namespace bench {

struct ClubOptions {
    QByteArray endpoint; // ends in "?"
    QByteArray courseIds;
    // How many handhelds, each a folder of its own with a serial number of its own.
    int handhelds = 1;
    QString workFolder;
    // Bytes a second each handheld's card takes (0: the folder as fast as the disk).
    qint64 cardRate = 0;
};

// A club's update from the command line: corvane-update's `update --courses ...
// --device ...` of every handheld at once, as the program runs it, in this process.
// Each handheld's golf.inf is checked against its golf.db and serial number after
// the timed run. Prints milliseconds, handhelds and updated; returns the exit code.
int runClubUpdate(const ClubOptions &options);

} // namespace bench
