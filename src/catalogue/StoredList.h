#pragma once

#include "settings/basRegistry.h"

#include <QByteArray>
#include <QList>

namespace catalogue {

// True when the numbered list prefix1, prefix2 ... under key holds exactly rows, as
// SetValue stores them, and ends after the last one. The store operations never
// raise, so a list that has just been replaced is read back to learn whether it
// reached the store.
bool isStoredList(basRegistry::Store &store, const QByteArray &key, const QByteArray &prefix,
                  const QList<QByteArray> &rows);

} // namespace catalogue
