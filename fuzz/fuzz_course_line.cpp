// Course-list lines, the stored transfer rows, and the transfer list saved to a
// store and loaded back.

#include "base/Ansi.h"
#include "base/Controls.h"
#include "base/Turn.h"
#include "catalogue/CatalogueParse.h"
#include "catalogue/CourseLists.h"
#include "CatalogueReference.h"
#include "FuzzCheck.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <limits>

namespace {

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    // Strips the space character alone; tabs and other control characters stay part of the name.
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

std::optional<catalogue::IdName> checkedCourseLine(QByteArrayView line)
{
    const std::optional<catalogue::IdName> course = catalogue::parseCourseLine(line);
    const QList<QByteArrayView> fields = catalogue::splitFields(line);
    // fields[0] is read without a check, so splitFields has to return at least one field even for
    // an empty line.
    const std::optional<qint64> number = catalogue::readNumber(fields[0]);
    // A course id must fit in 16 bits: 32767 is accepted and 32768 is not, though a stored
    // transfer row may hold it.
    const bool isCourse = fields.size() >= 2 && number && *number >= std::numeric_limits<qint16>::min()
        && *number <= std::numeric_limits<qint16>::max();
    FUZZ_CHECK(course.has_value() == isCourse);
    if (!course)
        return course;
    FUZZ_CHECK(course->id == *number);
    // A second field of " Old Course " gives the name "Old Course"; fields after it are ignored.
    FUZZ_CHECK(course->name == trimmedBlanks(fields[1]));
    // A comma in the name would split the stored row in the wrong place when it is read back.
    FUZZ_CHECK(!course->name.contains(','));

    const QByteArray stored = catalogue::formatTransferRow(course->id, course->name);
    FUZZ_CHECK(catalogue::parseTransferRow(stored) == course);
    return course;
}

void checkTransferRow(QByteArrayView value)
{
    const std::optional<catalogue::IdName> row = catalogue::parseTransferRow(value);
    const QList<QByteArrayView> fields = catalogue::splitFields(value);
    const std::optional<qint64> number = catalogue::readNumber(fields[0]);
    // Stored rows take the full 32-bit range, and their name is compared untrimmed, unlike that of
    // a course line.
    const bool isRow = fields.size() >= 2 && number && *number >= std::numeric_limits<qint32>::min()
        && *number <= std::numeric_limits<qint32>::max();
    FUZZ_CHECK(row.has_value() == isRow);
    if (!row)
        return;
    FUZZ_CHECK(row->id == *number && row->name == fields[1]);
    FUZZ_CHECK(catalogue::parseTransferRow(catalogue::formatTransferRow(row->id, row->name)) == row);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> lines = input.split('\n');

    // Twice the transfer limit is enough for the store round trip; more rows only
    // make each run slower.
    constexpr int kRoundTripRows = 2 * catalogue::CourseLists::kTransferLimit;
    base::MemoryList courses;
    for (const QByteArray &line : lines) {
        const QByteArrayView firstField = catalogue::splitFields(line)[0];
        checkReadNumber(firstField, catalogue::readNumber(firstField));
        checkTransferRow(line);
        // Lines past the row limit are still parsed and checked; they are just not added to the
        // list.
        const std::optional<catalogue::IdName> course = checkedCourseLine(line);
        if (course && courses.count() < kRoundTripRows)
            courses.append(Ansi::toText(course->name), course->id);
    }

    // What a course line gives survives the store, but for the read-back of a
    // string value ending at its first zero byte.
    basRegistry::MemoryStore store;
    base::MemoryList transfer = courses;
    const std::optional<base::Failure> notStored
        = catalogue::CourseLists(store, base::Turn(), courses, transfer).SaveTransferList();
    base::MemoryList loaded;
    base::MemoryList unused;
    // Loads into empty lists through a second CourseLists, so the rows found can have come from
    // the store alone.
    catalogue::CourseLists(store, base::Turn(), unused, loaded).LoadTransferList();
    // The list may be up to twice kTransferLimit long, so this also demands that rows beyond the
    // limit are saved and loaded.
    FUZZ_CHECK(loaded.count() == transfer.count());
    for (int row = 0; row < transfer.count(); ++row) {
        const QByteArray name = Ansi::toBytes(transfer.text(row));
        const qsizetype zero = name.indexOf('\0');
        FUZZ_CHECK(loaded.itemData(row) == transfer.itemData(row));
        // A name of "AB", a zero byte and "CD" is expected back as "AB"; without a zero byte the
        // whole name must return.
        FUZZ_CHECK(Ansi::toBytes(loaded.text(row)) == (zero < 0 ? name : name.left(zero)));
    }
    // Tested after the rows, so a row that came back different is reported ahead of a failed save.
    FUZZ_CHECK(!notStored);
    return 0;
}
