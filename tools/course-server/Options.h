#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Options {
    int port = 8615;
    std::string bindAddress = "127.0.0.1";
    // Empty: a catalogue in memory, built from the seed at every start.
    std::string databasePath;
    // 0: course databases at their natural size.
    std::uint64_t syntheticBytes = 0;
    // Pauses of a course database response, for benchmarks of a slow server: before
    // its headers, and once in the middle of its body. 0: none.
    std::uint64_t stallBeforeHeadersMs = 0;
    std::uint64_t stallMidBodyMs = 0;
    bool help = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
};

ParsedOptions parseOptions(const std::vector<std::string> &arguments);
std::string usageText();
