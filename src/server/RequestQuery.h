#pragma once

#include "base/HandheldIdentity.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QLocale>

namespace server {

// The kinds of request the server answers; the number is the query's st value.
enum class RequestType : qint16 {
    CountryList = 1, // the countries and their counties/regions
    CourseList = 2, // the courses of one county/region
    CourseDatabase = 3, // the course database of chosen courses
};

// What one request asks for, as the window holds it.
struct Request {
    RequestType intRequestType = RequestType::CountryList;
    qint16 intCountyId = 0;
    // The course ids in list order, as joinCourseIds writes them.
    QByteArray strCourseIds = {};
};

// The course ids as a request carries them: decimal, separated by "," and without
// a trailing one (17, 204 and 5 give 17,204,5).
QByteArray joinCourseIds(const QList<qint32> &ids);

// The query of one request, without the leading "?": z (digest), s (serial), b
// (random number), c (county), gc (course ids), st (request type), o (language),
// in that order. The digest covers the handheld's raw serial, the serial reversed
// and the request secret. Every value travels percent-encoded so that no serial
// number can add, end or cut a field; the "," between course ids stays as it is.
QByteArray BuildQuery(const Request &request, const base::HandheldIdentity &handheld, qint16 intLanguage,
                      QByteArrayView requestSecret, const QLocale &locale = QLocale::system());

// The text of a random number in [0, 1): at most seven significant digits, the
// locale's decimal separator, no trailing zeros.
QByteArray randomNumberText(float value, const QLocale &locale);

// Percent-encoding of one query value: unreserved characters and "," stay.
QByteArray encodeQueryValue(QByteArrayView value);

} // namespace server
