#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class RequestType { CountryList = 1, CourseList = 2, CourseDatabase = 3 };

struct CourseRequest {
    RequestType type = RequestType::CountryList;
    std::int64_t regionId = 0; // course list
    std::vector<std::int64_t> courseIds; // course database, in the order asked
};

// Either a request, or a sentence that says in plain words what was wrong with it.
struct RequestCheck {
    std::optional<CourseRequest> request;
    std::string problem;
};

// Reads the query of a request target ("/path?z=...&s=..."): every value
// percent-decoded, the digest checked against the serial and the shared secret,
// and the fields that the request type needs read as ids. Whether the ids are in
// the catalogue is for the caller to decide.
RequestCheck checkRequest(std::string_view target, std::string_view secret);

// Lowercase hex MD5 of the serial bytes, the serial bytes reversed and the secret.
std::string requestDigest(std::string_view serial, std::string_view secret);
