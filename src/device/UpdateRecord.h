#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace device {

// One course of an update as the PC wrote it: its id and, when the PC knew it, its
// name (empty otherwise).
struct RecordedCourse {
    qint32 id = 0;
    QString name;

    friend bool operator==(const RecordedCourse &, const RecordedCourse &) = default;
};

// What this PC wrote to a handheld in one update: when, golf.inf's version and
// digest, and the courses asked for. golf.inf's digest is the MD5 of golf.db
// followed by the serial number, so a handheld whose golf.inf holds the same digest
// holds exactly these courses, whatever happened to it in between.
//
// On disk, like golf.inf, Windows-1252 lines ended by CR LF, each a 12-character key
// and its value:
//
//   written     20260503T101112345Z
//   version     1.26.5.3
//   md5sum      0123456789abcdef0123456789abcdef
//   course      1001,Ashwick Links
//
// one course line per course, in the order of the request.
struct UpdateRecord {
    // UTC.
    QDateTime written;
    QByteArray version;
    QByteArray digest;
    QList<RecordedCourse> courses;

    QByteArray content() const;
    // nullopt when the text is no record: no written time or no digest.
    static std::optional<UpdateRecord> parse(QByteArrayView content);
};

// The form of a UTC time in record files and in the names of kept copies
// (20260503T101112345Z), which sorts by age.
QString timeStamp(const QDateTime &utc);
// The UTC time of such a text; invalid when it is none.
QDateTime timeOfStamp(QStringView text);

} // namespace device
