/*
 * Keeps projects and their configuration items in SQLite. A Database owns one connection, which
 * openDatabase sets up and the private constructor takes over. Statements with parameters run
 * through the local Query class: bind, step with row(), then read the columns, with a reset before
 * the next binding. Failures to open, prepare or step are thrown as DatabaseError, which
 * replaceItems relies on to roll its transaction back.
 */
#include "kernel/database.h"

#include <sqlite3.h>

namespace kernel {

namespace {

// How long a statement waits for another connection's lock before it fails as busy: 30 seconds.
constexpr int kBusyTimeoutMs = 30000;

sqlite3* openDatabase(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message must be copied
        // from it before it is closed; closing null does nothing.
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DatabaseError("The kernel database " + path + " cannot be opened: " + msg);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// One prepared statement; every failure becomes a DatabaseError with SQLite's message.
class Query {
public:
    // When this throws, the destructor does not run, but a failed prepare leaves stmt_ null, so
    // there is nothing to finalize.
    Query(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            fail();
    }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
    // SQLite copy the text, so the view need not outlive the call.
    Query& bind(int i, std::string_view v)
    {
        if (sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            fail();
        return *this;
    }
    // True while there is a row to read, false at the end. Statements without results are run by a
    // single call too.
    bool row()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    void reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    bool isNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col)
    {
        // The text is fetched before its length, since fetching may convert the value and the
        // length must be that of the converted form. NULL becomes an empty string.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    [[noreturn]] void fail() { throw DatabaseError(std::string("Kernel database error: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

void Database::create(const std::string& path)
{
    Database db(openDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    db.exec("CREATE TABLE IF NOT EXISTS project(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
            "CREATE TABLE IF NOT EXISTS config_item(project_id INTEGER NOT NULL REFERENCES project(id)"
            " ON DELETE CASCADE, name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(project_id, name))");
}

// Without the create flag a missing file is an error instead of a new, empty database.
Database::Database(const std::string& path) : Database(openDatabase(path, SQLITE_OPEN_READWRITE)) {}

Database::Database(sqlite3* db) : db_(db)
{
    // SQLite keeps foreign key enforcement per connection, and ON DELETE CASCADE depends on it. If
    // this throws, the destructor does not run, so the handle is closed here.
    try {
        exec("PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database()
{
    sqlite3_close(db_);
}

void Database::exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DatabaseError("Kernel database error: " + msg);
    }
}

std::optional<std::int64_t> Database::findProject(std::string_view name)
{
    Query q(db_, "SELECT id FROM project WHERE name = ?");
    q.bind(1, name);
    if (!q.row())
        return std::nullopt;
    return q.integer(0);
}

std::vector<ConfigItem> Database::items(std::int64_t project)
{
    // One statement reads one consistent state: the project row and its items together.
    Query q(db_,
            "SELECT i.name, i.value FROM project p LEFT JOIN config_item i ON i.project_id = p.id"
            " WHERE p.id = ? ORDER BY i.name");
    q.bind(1, project);
    bool found = false;
    std::vector<ConfigItem> items;
    while (q.row()) {
        found = true;
        // A project without items still yields one row from the LEFT JOIN, with a NULL name: it
        // counts as found and adds nothing. No row at all means the project is gone.
        if (!q.isNull(0))
            items.push_back({q.text(0), q.text(1)});
    }
    if (!found)
        throw DatabaseError("The project no longer exists in the kernel database.");
    return items;
}

void Database::replaceItems(std::int64_t project, const std::vector<ConfigItem>& items)
{
    // Takes the write lock at once, so no other connection can remove the project between the
    // check and the inserts. It stands before the try because a failed BEGIN leaves nothing to
    // roll back.
    exec("BEGIN IMMEDIATE");
    try {
        Query exists(db_, "SELECT 1 FROM project WHERE id = ?");
        exists.bind(1, project);
        if (!exists.row())
            throw DatabaseError("The project no longer exists in the kernel database.");
        Query del(db_, "DELETE FROM config_item WHERE project_id = ?");
        del.bind(1, project);
        del.row();
        Query ins(db_, "INSERT INTO config_item(project_id, name, value) VALUES(?, ?, ?)");
        for (const ConfigItem& item : items) {
            // A name that occurs twice in items violates the primary key, and the exception undoes
            // the delete as well.
            ins.bind(1, project).bind(2, item.name).bind(3, item.value);
            ins.row();
            ins.reset();
        }
        exec("COMMIT");
    } catch (...) {
        // Called directly instead of through exec, so that a failing rollback cannot replace the
        // exception being passed on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace kernel
