#pragma once
// A kernel database in a fresh folder with the real kernel module registered for it, and
// direct access to its rows for setting up and checking.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Items = std::vector<std::pair<std::string, std::string>>;

class KernelDatabase {
public:
    KernelDatabase();   // registers VELMOR_KERNEL_MODULE with a new database

    const std::filesystem::path& path() const { return path_; }
    void addProject(const std::string& name, const Items& items);
    Items items(const std::string& project) const;   // sorted by name
    // Every row of the database as text, to show nothing changed.
    std::string dump() const;
    void exec(const std::string& sql) const;

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
