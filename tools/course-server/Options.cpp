/*
 * Parses the command line in one pass from left to right and supplies the usage text. The first
 * problem ends the pass and returns a message without options; otherwise the defaults in Options,
 * overwritten by the values found, come back with an empty message. When an option is repeated,
 * the last value wins.
 */
#include "Options.h"

#include <charconv>

namespace {

constexpr std::uint64_t kLongestStallMs = 600000;

// Takes the whole text or nothing: "80x" stops before the end, "-1" has a sign that an unsigned
// read rejects, and a number beyond 64 bits sets the error. value can be changed even when the
// result is false.
bool readNumber(const std::string &text, std::uint64_t maximum, std::uint64_t &value)
{
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && last == end && value <= maximum;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &name = arguments[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a bad option later in the line still gives an
            // error.
            options.help = true;
            continue;
        }
        // A new option needs its name here and its own branch below, because the last branch takes
        // whatever is left as --bind.
        if (name != "--port" && name != "--database" && name != "--bind" && name != "--synthetic-bytes"
            && name != "--stall-before-headers-ms" && name != "--stall-mid-body-ms")
            return {std::nullopt, "unknown option " + name};
        if (i + 1 >= arguments.size())
            return {std::nullopt, name + " needs a value"};
        // The next word is taken as it is, even if it looks like an option: --database --help
        // names a file "--help".
        const std::string &value = arguments[++i];
        std::uint64_t number = 0;
        if (name == "--port") {
            if (!readNumber(value, 65535, number))
                return {std::nullopt, "--port needs a number from 0 to 65535"};
            options.port = int(number);
        } else if (name == "--synthetic-bytes") {
            if (!readNumber(value, std::uint64_t(1) << 40, number))
                return {std::nullopt, "--synthetic-bytes needs a number of bytes up to 1 TiB"};
            options.syntheticBytes = number;
        } else if (name == "--stall-before-headers-ms" || name == "--stall-mid-body-ms") {
            if (!readNumber(value, kLongestStallMs, number))
                return {std::nullopt, name + " needs a number of milliseconds up to 600000"};
            (name == "--stall-mid-body-ms" ? options.stallMidBodyMs : options.stallBeforeHeadersMs) = number;
        } else if (value.empty()) {
            return {std::nullopt, name + " needs a value"};
        } else if (name == "--database") {
            options.databasePath = value;
        } else {
            options.bindAddress = value;
        }
    }
    return {options, {}};
}

std::string usageText()
{
    return "Usage: course-server [options]\n"
           "Serves the course catalogue at the endpoint path the program was built with.\n"
           "\n"
           "  --port N               port to listen on (default 8615; 0 picks a free port and prints it)\n"
           "  --bind ADDRESS         address to listen on (default 127.0.0.1)\n"
           "  --database FILE        SQLite catalogue; created from the built-in seed when it does not exist\n"
           "                         (default: a catalogue in memory, built from the seed)\n"
           "  --synthetic-bytes N    pad every course database response to about N bytes in all\n"
           "  --stall-before-headers-ms N\n"
           "                         wait N ms before the headers of every course database response\n"
           "  --stall-mid-body-ms N  wait N ms once in the body of every course database response: after\n"
           "                         half of the synthetic size, or after the first piece of a natural one\n"
           "  --help                 show this text\n";
}
