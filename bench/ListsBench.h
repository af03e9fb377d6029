#pragma once

#include <QString>

namespace bench {

// Times the stored lists in a store file under workFolder: a country list of 200
// lines stored and loaded, a transfer list of 100 rows saved and loaded.
int runLists(const QString &workFolder, int runs);

} // namespace bench
