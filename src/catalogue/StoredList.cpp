/*
 * Checks a numbered list in the store by reading it back entry by entry inside one batch, stopping
 * at the first difference.
 */
#include "StoredList.h"

namespace catalogue {

bool isStoredList(basRegistry::Store &store, const QByteArray &key, const QByteArray &prefix,
                  const QList<QByteArray> &rows)
{
    const basRegistry::Batch batch(store);
    // Runs one number past the rows: with two rows, entry 3 must read as empty text, or a longer
    // list would pass as equal.
    for (qsizetype n = 1; n <= rows.size() + 1; ++n) {
        const basRegistry::Value stored
            = basRegistry::QueryValue(store, basRegistry::Root::LocalMachine, key, prefix + QByteArray::number(n));
        QByteArray expected = n <= rows.size() ? basRegistry::StoredText(rows[n - 1]) : QByteArray();
        // A string value reads back up to its first zero byte.
        if (const qsizetype zero = expected.indexOf('\0'); zero >= 0)
            expected.truncate(zero);
        if (stored.isNumber() || stored.text() != expected)
            return false;
    }
    return true;
}

} // namespace catalogue
