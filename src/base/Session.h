#pragma once

#include "base/Operations.h"

#include <QByteArray>
#include <QString>

namespace base {

// Process-wide state of one run of the program. Passed by reference so that every
// test starts from a clean state.
struct Session {
    // Language code: 0 English, 1 French, 2 Dutch, 3 Finnish, 4 Swedish, 5 Spanish,
    // 6 English (South Africa), 7 Portuguese, 8 German.
    qint16 intLanguage = 0;
    // True while the running operation may go on.
    bool blnProceed = false;

    // Local temporary folder, ending in "/", and the name of the country-list copy.
    QString strTempFolder;
    QString strCountyFile;

    // Device folders: device paths from the root "\", ending in "\".
    QString strDeviceAppFolder;
    QString strDeviceDbFolder;
    // The whole content of the device's serial file, byte for byte (Windows-1252).
    QByteArray strSerialNumber;
    bool blnSerialFound = false;

    // What the window is running while it gives turns, and whether the owner has
    // closed it meanwhile.
    Operations operations;
};

} // namespace base
