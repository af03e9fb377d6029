#pragma once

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

    // True while a download run or a device step is giving turns: a second run must
    // not start on the same temporary files.
    bool operationRunning = false;
    // Set when the user closes the program in the middle of an operation; the next
    // turn unwinds the operation with base::Cancelled.
    bool cancelRequested = false;
};

} // namespace base
