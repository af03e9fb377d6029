#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>

#include <optional>

namespace device {

// golf.inf, the companion of golf.db on the device: two lines, "version     " with a
// version built from a date, and "md5sum      " with the MD5 of golf.db followed by
// the serial number. The one place that writes it and the one place that reads it.
//
// What is read is what is written, line by line: a line ends at CR LF, and a line
// that is not ended (the file was cut) counts for nothing. A key is the exact
// 12-character text at the start of a line; its value is the rest of the line as it
// stands, blanks included, so a digest with a blank more, upper-case digits or
// anything after it is no digest. The lines may come in any order, with other lines
// between or after them; the first line of a key counts.
struct InfoFile {
    // The value of the version line ("1.08.12.5"), empty when there is none.
    QByteArray version;
    // The 32 lowercase hex digits of the md5sum line, empty when there is no such
    // line or its value is not a digest.
    QByteArray digest;

    static InfoFile parse(QByteArrayView content);
    // The file for a digest written on a date.
    static InfoFile of(const QDate &date, const QByteArray &digest);
    // The bytes on the device: both lines, each ended by CR LF, nothing else.
    QByteArray content() const;
};

// "1.YY.M.D": the year in two digits, month and day without leading zeros.
QByteArray infoVersionOfDate(const QDate &date);
// The date that a version value was written for, when it is exactly such a value.
std::optional<QDate> dateOfInfoVersion(QByteArrayView version);
// 32 lowercase hex digits.
bool isInfoDigest(QByteArrayView text);

} // namespace device
