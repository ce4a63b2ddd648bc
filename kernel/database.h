#pragma once
// The kernel's store: projects and their configuration items in one SQLite file.
// Names and values are outside input: they reach SQL only as bound parameters.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kernel {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConfigItem {
    std::string name;
    std::string value;
    friend bool operator==(const ConfigItem&, const ConfigItem&) = default;
};

class Database {
public:
    // Creates the file and its tables where they are missing; existing data stays.
    static void create(const std::string& path);

    // Opens an existing database; DatabaseError when it cannot.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Exact, case-sensitive match.
    std::optional<std::int64_t> findProject(std::string_view name);
    // The project's items sorted by name; DatabaseError when the project no longer exists.
    std::vector<ConfigItem> items(std::int64_t project);
    // Replaces all items of the project in one transaction: on any failure nothing changes.
    void replaceItems(std::int64_t project, const std::vector<ConfigItem>& items);

private:
    explicit Database(sqlite3* db);
    void exec(const char* sql);

    sqlite3* db_ = nullptr;
};

}  // namespace kernel
