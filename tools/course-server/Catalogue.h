#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

// Texts are UTF-8, as the database holds them.
struct Region {
    std::int64_t id = 0;
    std::string name;
};

struct Country {
    std::int64_t id = 0;
    std::string name;
    std::vector<Region> regions;
};

struct CourseEntry {
    std::int64_t id = 0;
    std::string name;
};

struct CourseSite {
    std::int64_t id = 0;
    std::string name;
    double latitude = 0;
    double longitude = 0;
};

struct CatalogueCounts {
    std::int64_t countries = 0;
    std::int64_t regions = 0;
    std::int64_t courses = 0;
};

class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The catalogue is only ever read while the server runs: the connection refuses
// writes, so no request can change it. Safe to use from several threads.
class Catalogue {
public:
    // An empty path gives a catalogue in memory built from the seed. A path that
    // does not exist yet gets a new database built from the seed; an existing file
    // is used as it is. Throws CatalogueError.
    static std::unique_ptr<Catalogue> open(const std::string &path);
    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    std::vector<Country> countries() const;
    // Empty optional when the region is not in the catalogue.
    std::optional<std::vector<CourseEntry>> coursesOfRegion(std::int64_t regionId) const;
    std::optional<CourseSite> course(std::int64_t courseId) const;
    CatalogueCounts counts() const;

private:
    explicit Catalogue(sqlite3 *database);
    sqlite3 *m_database;
};
