#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

// What a finished Update leaves on the device, checked from the outside: the walk
// does not trust the program's own digest code to judge the program.
namespace walk {

// The date part of golf.inf's version line: "1.", two digits of the year, ".", the
// month and ".", the day, both without leading zeros (5 December 2008: 1.08.12.5).
QByteArray infoVersion(const QDate &day);

// Empty when golfDb is not empty and golfInf is exactly the two CR LF lines
// "version     " + infoVersion(one of days) and "md5sum      " + the lowercase hex
// MD5 of golfDb followed by serial; otherwise what is wrong, for a person.
QString checkCourseFiles(const QByteArray &golfDb, const QByteArray &golfInf, const QByteArray &serial,
                         const QList<QDate> &days);

} // namespace walk
