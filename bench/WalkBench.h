#pragma once

#include <QString>

namespace bench {

// A device folder of 20,000 files in 2,000 folders whose only DUVIRA\serial.inf is
// the last entry of the depth-first walk in listing order. Returns the exit code.
int makeWalkTree(const QString &root);

// Times the serial-file walk over the folder device at root; prints every run.
int runWalk(const QString &root, int runs);

} // namespace bench
