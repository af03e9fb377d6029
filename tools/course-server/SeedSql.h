#pragma once

#include <string_view>

// The SQL that creates and fills a new catalogue database (UTF-8).
std::string_view seedSql();
