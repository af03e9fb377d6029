#pragma once

#include <QString>

namespace base {

// Process-wide state of one run of the program: what lives from its start to its
// end. Passed by reference so that every test starts from a clean state.
struct Session {
    // Language code: 0 English, 1 French, 2 Dutch, 3 Finnish, 4 Swedish, 5 Spanish,
    // 6 English (South Africa), 7 Portuguese, 8 German.
    qint16 intLanguage = 0;

    // Local temporary folder, ending in "/", and the name of the country-list copy.
    QString strTempFolder;
    QString strCountyFile;
};

} // namespace base
