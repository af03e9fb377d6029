#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Pure readers of the catalogue's text formats: the country list, the course list
// and the stored transfer rows. All of them take Windows-1252 bytes as they came
// from the server or the store and never throw.
namespace catalogue {

// A field that reads as a number: blanks, an optional sign, decimal digits with an
// optional decimal part (".5", "7.", "7.25"), blanks. The decimal part is rounded to
// the nearest whole number, halves to the even one. Exponents, hexadecimal forms,
// thousands separators and a decimal comma do not read as a number. A value too
// large for any id saturates at +/- kNumberCeiling, so every range test rejects it.
inline constexpr qint64 kNumberCeiling = Q_INT64_C(1000000000000000000);
std::optional<qint64> readNumber(QByteArrayView field);

// The line split at every ",", fields as they stand.
QList<QByteArrayView> splitFields(QByteArrayView line);

struct IdName {
    qint32 id = 0;
    QByteArray name;

    friend bool operator==(const IdName &, const IdName &) = default;
};

// One line of the country list: pair 0 is the country (id, name), pairs 1, 2 ... are
// its regions. A pair is set only when it can become a row: its id reads as a
// number in range (a country 1 to 32767, a region any 32-bit value) and a name
// field follows it. countryId is field 0 as read, used to find the country's regions.
struct CountryLine {
    std::optional<qint64> countryId;
    QList<std::optional<IdName>> pairs;
};
CountryLine parseCountryLine(QByteArrayView line);

// A country as the drop-down lists show it: its regions are those of every line
// with its id, in line order.
struct CountryEntry {
    IdName country;
    QList<IdName> regions;

    friend bool operator==(const CountryEntry &, const CountryEntry &) = default;
};
// The countries of a country list, in line order, each with its regions; the same
// country id on two lines gives two countries with the same regions.
QList<CountryEntry> countriesOf(const QList<QByteArray> &lines);

// True when the first line of a country-list response marks an error text or a web page.
bool isRejectedCountryListHead(QByteArrayView firstLine);

// One line of a course list: id, comma, name. Not a course when the id does not read
// as a number in -32768 to 32767 or no comma follows it. The name is trimmed of blanks.
std::optional<IdName> parseCourseLine(QByteArrayView line);

// One stored transfer row: a 32-bit id, comma, name (the name as it stands).
std::optional<IdName> parseTransferRow(QByteArrayView value);
QByteArray formatTransferRow(qint32 id, const QByteArray &name);

} // namespace catalogue
