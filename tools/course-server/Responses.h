#pragma once

#include "Catalogue.h"

#include <string>
#include <string_view>
#include <vector>

// Response bodies in the form the program reads: Windows-1252 bytes, CR LF line ends.
inline constexpr const char *kResponseContentType = "text/plain; charset=windows-1252";

std::string toWindows1252(std::string_view utf8);

// "*** Invalid request ***", then the problem in plain words.
std::string errorResponse(std::string_view problem);
// One country a line: id,name,regionid,regionname,...
std::string countryListResponse(const std::vector<Country> &countries);
// One course a line: id,name
std::string courseListResponse(const std::vector<CourseEntry> &courses);
