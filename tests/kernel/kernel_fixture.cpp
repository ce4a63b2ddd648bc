/*
 * Gives the kernel tests a database file of their own and reads and writes its rows directly
 * through SQLite, past the kernel. The constructor registers the kernel module for the new file,
 * which must happen before a test creates a kernel. Each method opens its own connection and
 * closes it on return, so no handle or open statement of the fixture stays behind to lock out the
 * kernel. SQLite errors in setting up are thrown as std::runtime_error.
 */
#include "tests/kernel/kernel_fixture.h"

#include "kernel/registration.h"
#include "tests/support/sandbox.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Stmt = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Db open(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    // Without the create flag a wrong path is an error instead of a new, empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it must be closed
        // too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string());
    }
    return Db(db, &sqlite3_close);
}

// The statement must be finalized before its connection closes. Callers declare the connection
// first, so it is destroyed last.
Stmt prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return Stmt(s, &sqlite3_finalize);
}

std::string column(sqlite3_stmt* s, int i)
{
    // SQLite returns a null pointer for NULL, which gets a visible text so that a dump tells it
    // from an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? p : "<null>";
}

}  // namespace

KernelDatabase::KernelDatabase() : path_(makeTempDir("kernel") / "kernel.sqlite")
{
    kernel::registerServer(VELMOR_KERNEL_MODULE, path_.string());
}

void KernelDatabase::addProject(const std::string& name, const Items& items)
{
    Db db = open(path_);
    Stmt p = prepare(db.get(), "INSERT INTO project(name) VALUES(?)");
    sqlite3_bind_text(p.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(p.get()) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    // The row id belongs to this connection, so it must be read before another insert here changes
    // it.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db.get());
    for (const auto& [key, value] : items) {
        Stmt i = prepare(db.get(), "INSERT INTO config_item(project_id, name, value) VALUES(?, ?, ?)");
        sqlite3_bind_int64(i.get(), 1, id);
        sqlite3_bind_text(i.get(), 2, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(i.get(), 3, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(i.get()) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
}

// An unknown project and a project without items both give an empty list.
Items KernelDatabase::items(const std::string& project) const
{
    Db db = open(path_);
    Stmt s = prepare(db.get(),
                     "SELECT i.name, i.value FROM config_item i JOIN project p ON p.id = i.project_id"
                     " WHERE p.name = ? ORDER BY i.name");
    sqlite3_bind_text(s.get(), 1, project.data(), static_cast<int>(project.size()), SQLITE_TRANSIENT);
    Items out;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.emplace_back(column(s.get(), 0), column(s.get(), 1));
    return out;
}

std::string KernelDatabase::dump() const
{
    Db db = open(path_);
    std::string out;
    // The fixed order makes two dumps of the same rows equal as text.
    for (const char* sql : {"SELECT id, name FROM project ORDER BY id",
                            "SELECT project_id, name, value FROM config_item ORDER BY project_id, name"}) {
        Stmt s = prepare(db.get(), sql);
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(s.get()); ++i)
                out += column(s.get(), i) + "|";
            out += "\n";
        }
    }
    return out;
}

void KernelDatabase::exec(const std::string& sql) const
{
    Db db = open(path_);
    char* err = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied first, because sqlite3_free releases the buffer it lives in.
        std::string msg = err ? err : "failed";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

}  // namespace testsupport
