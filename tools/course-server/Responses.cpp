/*
 * Builds the bodies for errors and lists, joining list fields with commas and no quoting; an empty
 * list gives an empty body.
 */
#include "Responses.h"

#include "base/Ansi.h"

#include <QString>

// The length is passed along because a string_view need not end in a zero byte.
std::string toWindows1252(std::string_view utf8)
{
    return Ansi::toBytes(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toStdString();
}

std::string errorResponse(std::string_view problem)
{
    std::string body = "*** Invalid request ***\r\n";
    body += toWindows1252(problem);
    body += "\r\n";
    return body;
}

std::string countryListResponse(const std::vector<Country> &countries)
{
    std::string body;
    for (const Country &country : countries) {
        // A country without regions is just its id and name.
        body += std::to_string(country.id) + ',' + toWindows1252(country.name);
        for (const Region &region : country.regions)
            body += ',' + std::to_string(region.id) + ',' + toWindows1252(region.name);
        body += "\r\n";
    }
    return body;
}

std::string courseListResponse(const std::vector<CourseEntry> &courses)
{
    std::string body;
    for (const CourseEntry &course : courses)
        body += std::to_string(course.id) + ',' + toWindows1252(course.name) + "\r\n";
    return body;
}
