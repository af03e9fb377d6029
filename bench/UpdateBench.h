#pragma once

#include <QByteArray>
#include <QString>

namespace bench {

struct UpdateOptions {
    QByteArray endpoint; // ends in "?"
    QByteArray courseIds;
    QByteArray serial;
    QString workFolder;
    // The device is a card that writes this many bytes per second (0: as fast as
    // the folder's file system).
    qint64 cardBytesPerSecond = 0;
    // When 0 or more, the device is the handheld on its USB link instead: the
    // emulator's file server on the folder, reached over loopback by RapiDevice,
    // taking this many milliseconds per KiB written.
    int linkMsPerKiB = -1;
    // The longest answer the program takes (0: its own bound); a synthetic database
    // of the benchmark can be larger than any real one.
    qint64 bodyLimit = 0;
    // Key presses handled later than this are listed (0: none).
    double traceInputMs = 0;
    // When set, the latency of every key press is appended here, one per line.
    QString inputSamplesPath;
    // When above 0, the device holds a whole old pair with a golf.db of this many
    // bytes, which the Update keeps in the backups of the work folder first.
    qint64 oldPairBytes = 0;
};

// The URL of the course-database request that the Update sends, for the tools
// that do the same work.
QByteArray courseDatabaseUrl(const UpdateOptions &options);

// One Update through the program's own code: the download run of type 3 into a
// folder device, timed, with the latency of key presses on a window of the program
// all along and the peak memory. Returns the process exit code.
int runUpdate(const UpdateOptions &options);

} // namespace bench
