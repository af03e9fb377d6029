#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A course as its database text describes it; the name is already in Windows-1252.
struct CourseSiteBytes {
    std::int64_t id = 0;
    std::string name;
    double latitude = 0;
    double longitude = 0;
};

// The course database text for the device: per course a header line, one line per
// hole, and (when a total size is asked for) hazard lines that pad the course's
// share of that size. Everything follows from the course id, so the same request
// always gives the same bytes. The text is produced piece by piece, so a very large
// response never sits in memory as a whole.
class CourseDatabaseText {
public:
    // totalBytes 0 gives every course at its natural size.
    CourseDatabaseText(std::vector<CourseSiteBytes> courses, std::uint64_t totalBytes);

    // Appends whole lines to `out` until it has grown by at least `chunkBytes` or the
    // text is complete. Returns false once nothing is left.
    bool appendNext(std::string &out, std::size_t chunkBytes);

private:
    struct Hole {
        int par = 4;
        int strokeIndex = 1;
        int yards = 0;
        double teeLatitude = 0;
        double teeLongitude = 0;
        double greenLatitude = 0;
        double greenLongitude = 0;
    };

    void startCourse();
    // Appends the next line of the current course; false (and nothing appended)
    // when the course is done.
    bool appendLine(std::string &out);

    std::vector<CourseSiteBytes> m_courses;
    std::uint64_t m_totalBytes;
    std::size_t m_courseIndex = 0;
    std::size_t m_lineIndex = 0;
    std::uint64_t m_courseBytes = 0;
    std::uint64_t m_courseTarget = 0;
    double m_centreLatitude = 0;
    double m_centreLongitude = 0;
    std::vector<Hole> m_holes;
};
