/*
 * Opens a course catalogue kept in SQLite and answers questions about its countries, regions and
 * courses. An empty path gives a seeded database in memory; otherwise a missing file is first
 * built from the seed and then opened read-only. Connection owns the handle until a Catalogue
 * takes it over, and each query runs through a short-lived Statement. Database errors surface as
 * CatalogueError.
 */
#include "Catalogue.h"

#include "SeedSql.h"

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

// Closes the database if anything throws between opening it and handing it to a Catalogue.
class Connection {
public:
    Connection(const std::string &path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &m_handle, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            const std::string message = m_handle ? sqlite3_errmsg(m_handle) : "out of memory";
            // SQLite usually returns a handle even when opening fails. It has to be closed here,
            // since the destructor does not run after a throwing constructor, and only after its
            // message has been copied.
            sqlite3_close(m_handle);
            throw CatalogueError("cannot open " + path + ": " + message);
        }
    }
    ~Connection() { sqlite3_close(m_handle); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *get() const { return m_handle; }
    // Leaves null behind, which sqlite3_close accepts, so the destructor does not close the handle
    // a second time.
    sqlite3 *release() { return std::exchange(m_handle, nullptr); }

private:
    sqlite3 *m_handle = nullptr;
};

class Statement {
public:
    Statement(sqlite3 *database, std::string_view sql)
        : m_database(database)
    {
        // The length is passed because a string_view need not end in a zero. After a failure
        // m_statement is null, so there is nothing to finalize.
        if (sqlite3_prepare_v2(database, sql.data(), int(sql.size()), &m_statement, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters count from 1, while the columns read below count from 0.
    void bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
            fail();
    }
    // True means a row is ready, false that there are no more. Errors throw, so a loop cannot take
    // one for the end of the rows.
    bool step()
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            fail();
        return false;
    }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    std::string text(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value and the
        // length must be that of the converted bytes. NULL becomes an empty string.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(m_statement, column))) : std::string();
    }

private:
    [[noreturn]] void fail() const { throw CatalogueError(std::string("database: ") + sqlite3_errmsg(m_database)); }

    // Not owned: the connection must outlive the statement.
    sqlite3 *m_database;
    sqlite3_stmt *m_statement = nullptr;
};

void execute(sqlite3 *database, std::string_view sql)
{
    // sqlite3_exec takes no length, so the view is copied into a string that ends in a zero.
    const std::string statements(sql);
    char *message = nullptr;
    if (sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(database);
        sqlite3_free(message);
        throw CatalogueError("database: " + text);
    }
}

void seed(sqlite3 *database)
{
    // The setting belongs to the connection and has no effect inside a transaction, so it comes
    // before the seed.
    execute(database, "PRAGMA foreign_keys = ON;");
    execute(database, seedSql());
}

// Builds the new database under a temporary name and renames it into place, so an
// interrupted first start never leaves a half-filled catalogue behind.
void createFromSeed(const std::string &path)
{
    // The process id keeps two servers starting together from writing the same file. Staying
    // beside the target keeps the rename within one directory.
    const std::string building = path + ".building-" + std::to_string(::getpid());
    std::error_code ignored;
    std::filesystem::remove(building, ignored);
    try {
        {
            // The inner scope closes the database before it is renamed.
            Connection connection(building, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            seed(connection.get());
        }
        std::filesystem::rename(building, path);
    } catch (const std::filesystem::filesystem_error &error) {
        std::filesystem::remove(building, ignored);
        throw CatalogueError("cannot create " + path + ": " + error.code().message());
    } catch (...) {
        std::filesystem::remove(building, ignored);
        throw;
    }
}

} // namespace

std::unique_ptr<Catalogue> Catalogue::open(const std::string &path)
{
    std::unique_ptr<Catalogue> catalogue;
    if (path.empty()) {
        // A memory database lasts only as long as its connection, so the seeded connection itself
        // is handed on. query_only follows the seed because it would refuse the inserts.
        Connection connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        seed(connection.get());
        execute(connection.get(), "PRAGMA query_only = ON;");
        catalogue.reset(new Catalogue(connection.release()));
    } else {
        std::error_code error;
        // A missing file gives false without an error. With an error it is unknown whether the
        // file exists, so nothing is created.
        if (!std::filesystem::exists(path, error)) {
            if (error)
                throw CatalogueError("cannot reach " + path + ": " + error.message());
            createFromSeed(path);
        }
        Connection connection(path, SQLITE_OPEN_READONLY);
        execute(connection.get(), "PRAGMA query_only = ON;");
        catalogue.reset(new Catalogue(connection.release()));
    }
    try {
        // SQLite can open a file without reading it, so a file of another kind may only be noticed
        // at the first query. This one touches all three tables.
        catalogue->counts();
    } catch (const CatalogueError &error) {
        throw CatalogueError((path.empty() ? std::string("the built-in catalogue") : path)
                             + " is not a course catalogue (" + error.what() + ")");
    }
    return catalogue;
}

Catalogue::Catalogue(sqlite3 *database)
    : m_database(database)
{
}

Catalogue::~Catalogue()
{
    // sqlite3_close refuses while statements are still open; here each one is local to its method
    // and finalized before that returns.
    sqlite3_close(m_database);
}

std::vector<Country> Catalogue::countries() const
{
    // The LEFT JOIN keeps countries without regions, as one row whose region is NULL. Sorting by
    // c.id after the position keeps a country's rows together even if two share a position.
    Statement query(m_database,
                    "SELECT c.id, c.name, r.id, r.name FROM countries c"
                    " LEFT JOIN regions r ON r.country_id = c.id"
                    " ORDER BY c.position, c.id, r.name, r.id");
    std::vector<Country> result;
    while (query.step()) {
        const std::int64_t countryId = query.integer(0);
        // Rows (1, A), (1, B), (2, NULL) give country 1 with two regions and country 2 with none.
        // Comparing with the last entry alone works only because of the sort order.
        if (result.empty() || result.back().id != countryId)
            result.push_back({countryId, query.text(1), {}});
        if (!query.isNull(2))
            result.back().regions.push_back({query.integer(2), query.text(3)});
    }
    return result;
}

std::optional<std::vector<CourseEntry>> Catalogue::coursesOfRegion(std::int64_t regionId) const
{
    // Asked first so that an unknown region gives nullopt and a known one without courses gives an
    // empty list.
    Statement region(m_database, "SELECT 1 FROM regions WHERE id = ?1");
    region.bind(1, regionId);
    if (!region.step())
        return std::nullopt;

    Statement query(m_database, "SELECT id, name FROM courses WHERE region_id = ?1 ORDER BY name, id");
    query.bind(1, regionId);
    std::vector<CourseEntry> result;
    while (query.step())
        result.push_back({query.integer(0), query.text(1)});
    return result;
}

std::optional<CourseSite> Catalogue::course(std::int64_t courseId) const
{
    // The coordinates are those of the region, so all courses in a region share them.
    Statement query(m_database,
                    "SELECT c.id, c.name, r.latitude, r.longitude FROM courses c"
                    " JOIN regions r ON r.id = c.region_id WHERE c.id = ?1");
    query.bind(1, courseId);
    if (!query.step())
        return std::nullopt;
    return CourseSite{query.integer(0), query.text(1), query.real(2), query.real(3)};
}

CatalogueCounts Catalogue::counts() const
{
    Statement query(m_database,
                    "SELECT (SELECT count(*) FROM countries), (SELECT count(*) FROM regions),"
                    " (SELECT count(*) FROM courses)");
    if (!query.step())
        throw CatalogueError("database: no counts");
    return {query.integer(0), query.integer(1), query.integer(2)};
}
