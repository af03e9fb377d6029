// One line of the country list: a country id and name, then pairs of region id and name.

#include "catalogue/CatalogueParse.h"
#include "CatalogueReference.h"
#include "FuzzCheck.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));

    const QList<QByteArrayView> fields = catalogue::splitFields(line);
    // A line without commas, even an empty one, still gives one field, so fields[0] below always
    // exists.
    FUZZ_CHECK(fields.size() == line.count(',') + 1);
    QByteArray joined;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        FUZZ_CHECK(!fields[i].contains(','));
        joined += (i > 0 ? "," : "") + fields[i].toByteArray();
        checkReadNumber(fields[i], catalogue::readNumber(fields[i]));
    }
    // Joining the fields again gives the line back, so splitting neither drops nor alters a byte.
    FUZZ_CHECK(joined == line);

    const catalogue::CountryLine parsed = catalogue::parseCountryLine(line);
    // The country id is the plain reading of the first field, without the range of the first pair:
    // "0,X" gives the id 0 but leaves pair 0 empty.
    FUZZ_CHECK(parsed.countryId == catalogue::readNumber(fields[0]));
    // Rounded up, so a last id without a name still has a slot: "7,A,3,B,9" has five fields and
    // three pairs, the third one empty.
    FUZZ_CHECK(parsed.pairs.size() == (fields.size() + 1) / 2);
    for (qsizetype pair = 0; pair < parsed.pairs.size(); ++pair) {
        const qsizetype idField = 2 * pair;
        const std::optional<qint64> number = catalogue::readNumber(fields[idField]);
        // Pair 0 is the country itself and must lie in 1 to 32767; the region pairs may use the
        // full 32-bit range.
        const qint64 low = pair == 0 ? 1 : std::numeric_limits<qint32>::min();
        const qint64 high = pair == 0 ? std::numeric_limits<qint16>::max() : std::numeric_limits<qint32>::max();
        const bool usable = number && *number >= low && *number <= high && idField + 1 < fields.size();
        FUZZ_CHECK(parsed.pairs[pair].has_value() == usable);
        if (usable) {
            FUZZ_CHECK(parsed.pairs[pair]->id == *number);
            FUZZ_CHECK(parsed.pairs[pair]->name == fields[idField + 1]);
        }
    }

    // The head test looks at the first line only and must take anything.
    const bool rejected = catalogue::isRejectedCountryListHead(line);
    // Checked in one direction only, since a line without "Error" may be rejected too.
    FUZZ_CHECK(!line.contains("Error") || rejected);
    return 0;
}
