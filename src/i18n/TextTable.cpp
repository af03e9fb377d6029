/*
 * Finds a text by one pass over a table's rows; the kOtherCodes row is only remembered on the way,
 * so it may stand before or after the row asked for.
 */
#include "TextTable.h"

namespace i18n {

QString pick(std::span<const Row> table, int code)
{
    QStringView other;
    for (const Row &row : table) {
        if (row.code == code && code != kOtherCodes)
            return row.text.toString();
        if (row.code == kOtherCodes)
            other = row.text;
    }
    // A table with neither row gives an empty string.
    return other.toString();
}

bool hasOwnRow(std::span<const Row> table, int code)
{
    for (const Row &row : table) {
        if (row.code == code && code != kOtherCodes)
            return true;
    }
    return false;
}

} // namespace i18n
