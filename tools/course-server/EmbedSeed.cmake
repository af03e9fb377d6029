# cmake -DINPUT=seed.sql -DOUTPUT=SeedSql.cpp -P EmbedSeed.cmake
# Writes the bytes of INPUT as a C++ array, so no quoting rule of the SQL can break it.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
string(REGEX REPLACE "(([^,]*,){24})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from seed.sql at build time; do not edit.
#include \"SeedSql.h\"

namespace {
constexpr char kSeed[${_size} + 1] = {
    ${_bytes}'\\0'};
} // namespace

std::string_view seedSql()
{
    return {kSeed, ${_size}};
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
