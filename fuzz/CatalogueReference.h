/*
 * Gives the fuzz targets a second, independent reading of a number field to hold against the
 * result of catalogue::readNumber. It strips blanks, walks the characters by hand to decide
 * whether there must be a number at all, and only then looks at the limits and the value.
 */
#pragma once

#include "catalogue/CatalogueParse.h"
#include "FuzzCheck.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

// Checks readNumber against the shape of the text and, where a double holds the
// value exactly enough, against the C library's reading rounded half to even.
inline void checkReadNumber(QByteArrayView field, std::optional<qint64> number)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && field[begin] == ' ')
        ++begin;
    while (end > begin && field[end - 1] == ' ')
        --end;
    const QByteArrayView text = field.sliced(begin, end - begin);

    qsizetype at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    qsizetype wholeDigits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at, ++wholeDigits;
    qsizetype fractionDigits = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at, ++fractionDigits;
    }
    // Digits on one side of the point are enough: "5." and ".5" are numbers, while ".", "+" and an
    // empty field are not.
    const bool shaped = at == text.size() && wholeDigits + fractionDigits > 0;
    FUZZ_CHECK(number.has_value() == shaped);
    if (!number)
        return;
    FUZZ_CHECK(*number >= -catalogue::kNumberCeiling && *number <= catalogue::kNumberCeiling);
    // At most 15 digits in all, which a double tells apart, so a tie such as 2.5 is seen as a tie
    // and gives 2, while 3.5 gives 4.
    if (wholeDigits <= 9 && fractionDigits <= 6) {
        const std::string digits(text.data(), size_t(text.size()));
        // nearbyint follows the current rounding mode, so the mode is set first.
        std::fesetround(FE_TONEAREST);
        const double expected = std::nearbyint(std::strtod(digits.c_str(), nullptr));
        FUZZ_CHECK(double(*number) == expected || (expected == 0.0 && *number == 0));
    }
}
