/*
 * Generates the course text line by line, holding the holes of just one course at a time.
 * appendNext calls appendLine until the chunk is full; when a course runs out, it moves on and
 * calls startCourse. startCourse draws the centre, the holes and the byte share that appendLine
 * then formats, with m_lineIndex choosing between header, hole and padding. Its draws come from
 * one sequence seeded by the course id, so adding, dropping or reordering a draw there changes the
 * values drawn after it.
 */
#include "CourseData.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace {

// SplitMix64: small, fast and the same on every platform, which keeps the course
// data identical from build to build.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Both ends are included: between(0, 6) yields 0 to 6. high must not be below low, since high
    // = low - 1 makes the divisor zero.
    int between(int low, int high) { return low + int(next() % std::uint64_t(high - low + 1)); }
    // -1 to 1
    double signedUnit() { return double(next() >> 11) / double(1ULL << 52) - 1.0; }

private:
    std::uint64_t m_state;
};

constexpr double kMetresPerDegree = 111320.0;
constexpr const char *kHazards[] = {"Bunker", "Water", "Trees", "OutOfBounds"};

void appendNumber(std::string &line, std::int64_t value)
{
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    line.append(buffer.data(), result.ptr);
}

// to_chars ignores the locale and writes a point, which matters in a line whose fields are split
// by commas. Six decimals resolve about 0.11 m of latitude.
void appendDegrees(std::string &line, double value)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    line.append(buffer.data(), result.ptr);
}

// Treats the ground as flat, which suits short distances. The bearing is in radians clockwise from
// north: 111.32 m at bearing 0 adds 0.001 degree of latitude. The cosine widens the eastward step,
// as degrees of longitude shrink away from the equator.
std::pair<double, double> moved(double latitude, double longitude, double metres, double bearing)
{
    const double north = metres * std::cos(bearing) / kMetresPerDegree;
    const double east = metres * std::sin(bearing) / (kMetresPerDegree * std::cos(latitude * std::numbers::pi / 180.0));
    return {latitude + north, longitude + east};
}

} // namespace

CourseDatabaseText::CourseDatabaseText(std::vector<CourseSiteBytes> courses, std::uint64_t totalBytes)
    : m_courses(std::move(courses))
    , m_totalBytes(totalBytes)
{
    // startCourse indexes m_courses, so it must not run for an empty list; appendNext then returns
    // false at once.
    if (!m_courses.empty())
        startCourse();
}

void CourseDatabaseText::startCourse()
{
    const CourseSiteBytes &course = m_courses[m_courseIndex];
    Random random(std::uint64_t(course.id) * 0x2545F4914F6CDD1DULL + 0x5EED);

    // A nine-hole course now and then; the stroke index runs odd on the front
    // nine and even on the back nine, as on most eighteen-hole cards.
    const int holeCount = random.between(0, 6) == 0 ? 9 : 18;
    m_centreLatitude = course.latitude + 0.25 * random.signedUnit();
    m_centreLongitude = course.longitude + 0.40 * random.signedUnit();

    std::vector<int> front;
    std::vector<int> back;
    for (int index = 1; index <= holeCount; ++index)
        (holeCount == 9 || index % 2 == 1 ? front : back).push_back(index);
    // A Fisher-Yates shuffle on the course's own generator. std::shuffle may order values
    // differently from one standard library to another.
    auto shuffle = [&random](std::vector<int> &values) {
        for (std::size_t i = values.size(); i > 1; --i)
            std::swap(values[i - 1], values[random.next() % i]);
    };
    shuffle(front);
    shuffle(back);

    m_holes.assign(std::size_t(holeCount), Hole{});
    double latitude = m_centreLatitude;
    double longitude = m_centreLongitude;
    double bearing = random.signedUnit() * std::numbers::pi;
    for (int index = 0; index < holeCount; ++index) {
        Hole &hole = m_holes[std::size_t(index)];
        const int roll = random.between(0, 9);
        // Rolls 0 and 1 give par 3, 2 to 7 par 4, 8 and 9 par 5.
        hole.par = roll < 2 ? 3 : roll < 8 ? 4 : 5;
        hole.yards = hole.par == 3 ? random.between(120, 225)
            : hole.par == 4        ? random.between(300, 465)
                                   : random.between(470, 590);
        hole.strokeIndex = index < 9 ? front[std::size_t(index)] : back[std::size_t(index - 9)];
        // The tee lies 15 to 60 m beyond the previous green on the old bearing; after that the
        // course turns by up to 2.2 radians.
        std::tie(hole.teeLatitude, hole.teeLongitude) = moved(latitude, longitude, random.between(15, 60), bearing);
        bearing += random.signedUnit() * 2.2;
        std::tie(hole.greenLatitude, hole.greenLongitude)
            = moved(hole.teeLatitude, hole.teeLongitude, hole.yards * 0.9144, bearing);
        latitude = hole.greenLatitude;
        longitude = hole.greenLongitude;
    }

    m_lineIndex = 0;
    m_courseBytes = 0;
    m_courseTarget = 0;
    if (m_totalBytes > 0) {
        const std::uint64_t count = m_courses.size();
        // The first courses take the remainder, so the shares add up to the total: 10 bytes over 3
        // courses become 4, 3 and 3.
        m_courseTarget = m_totalBytes / count + (m_courseIndex < m_totalBytes % count ? 1 : 0);
    }
}

bool CourseDatabaseText::appendLine(std::string &out)
{
    const CourseSiteBytes &course = m_courses[m_courseIndex];
    const std::size_t index = m_lineIndex;
    const std::size_t start = out.size();
    if (index == 0) {
        int par = 0;
        for (const Hole &hole : m_holes)
            par += hole.par;
        out += "C,";
        appendNumber(out, course.id);
        out += ',';
        out += course.name;
        out += ',';
        appendNumber(out, std::int64_t(m_holes.size()));
        out += ',';
        appendNumber(out, par);
        out += ',';
        appendDegrees(out, m_centreLatitude);
        out += ',';
        appendDegrees(out, m_centreLongitude);
    } else if (index <= m_holes.size()) {
        const Hole &hole = m_holes[index - 1];
        out += "H,";
        appendNumber(out, std::int64_t(index));
        for (const int value : {hole.par, hole.strokeIndex, hole.yards}) {
            out += ',';
            appendNumber(out, value);
        }
        for (const double value : {hole.teeLatitude, hole.teeLongitude, hole.greenLatitude, hole.greenLongitude}) {
            out += ',';
            appendDegrees(out, value);
        }
    } else {
        // Padding: hazards around the greens, derived from the course id and the
        // line number alone.
        const std::uint64_t number = index - m_holes.size() - 1;
        const std::size_t holeIndex = number % m_holes.size();
        const Hole &hole = m_holes[holeIndex];
        Random random((std::uint64_t(course.id) * 0x9E3779B97F4A7C15ULL) ^ ((number + 1) * 0xD1B54A32D192ED03ULL));
        const auto [latitude, longitude] = moved(hole.greenLatitude, hole.greenLongitude, random.between(5, 120),
                                                 random.signedUnit() * std::numbers::pi);
        out += "Z,";
        appendNumber(out, std::int64_t(holeIndex + 1));
        out += ',';
        out += kHazards[random.next() % std::size(kHazards)];
        out += ',';
        appendDegrees(out, latitude);
        out += ',';
        appendDegrees(out, longitude);
    }
    out += "\r\n";
    const std::size_t length = out.size() - start;
    // Header and hole lines stay even past the target; a padding line that would overshoot is
    // taken back and ends the course. At 980 bytes of a 1000-byte target, a 30-byte line is
    // dropped and the course stays at 980. A target of 0 drops the first padding line.
    if (index > m_holes.size() && m_courseBytes + length > m_courseTarget) {
        out.resize(start);
        return false;
    }
    ++m_lineIndex;
    m_courseBytes += length;
    return true;
}

// chunkBytes must be above 0, or nothing is appended while the result stays true. The result can
// also be true when the last line is already out, so the next call may append nothing and return
// false.
bool CourseDatabaseText::appendNext(std::string &out, std::size_t chunkBytes)
{
    const std::size_t limit = out.size() + chunkBytes;
    while (m_courseIndex < m_courses.size() && out.size() < limit) {
        if (appendLine(out))
            continue;
        if (++m_courseIndex < m_courses.size())
            startCourse();
    }
    return m_courseIndex < m_courses.size();
}
