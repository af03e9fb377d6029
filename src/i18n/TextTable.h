#pragma once

#include <QString>
#include <QStringView>

#include <span>

// Every text the program shows lives in a table that holds all its languages side
// by side. A row names the language code it is for; the row for kOtherCodes is
// the English text that every code without a row of its own shows (0, 6 and every
// value outside 0 to 8 among them).
namespace i18n {

namespace Language {
constexpr int English = 0;
constexpr int French = 1;
constexpr int Dutch = 2;
constexpr int Finnish = 3;
constexpr int Swedish = 4;
constexpr int Spanish = 5;
constexpr int EnglishSouthAfrica = 6;
constexpr int Portuguese = 7;
constexpr int German = 8;
} // namespace Language

constexpr int kOtherCodes = -1;

struct Row {
    int code;
    QStringView text;
};

// The text of the row for code, or of the kOtherCodes row.
QString pick(std::span<const Row> table, int code);
// True when the table has a row of its own for code.
bool hasOwnRow(std::span<const Row> table, int code);

} // namespace i18n
