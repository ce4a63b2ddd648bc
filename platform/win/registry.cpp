/*
 * Keeps a registry in SQLite files, one hive for the current user and one for the other roots.
 * Keys form a tree of rows linked by parent id, with the root as id 0, and values hang on a key
 * id; both are looked up by a case-folded name. A TRegistry object holds just a root, a path and
 * flags: each call resolves the path, fetches the shared hive for the file and looks the key up
 * again. Writes go through a writable, initialised hive and a transaction, so key and value change
 * together or not at all.
 */
#include "platform/win/registry.h"

#include "platform/win/exceptions.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kApplicationId = 0x56524731;  // "VRG1": marks our hive files
constexpr int kBusyTimeoutMs = 30000;

// A variable that is set but empty counts as unset.
std::string envOr(const char* var, const std::string& fallback)
{
    const char* v = std::getenv(var);
    return (v && *v) ? std::string(v) : fallback;
}

// Case folding for names: Unicode-aware where the C.UTF-8 locale exists, ASCII otherwise.
std::string fold(std::string_view s)
{
    // Made once and kept for the life of the process; the facet reference below stays valid
    // because the locale does.
    static const std::locale loc = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (...) {
            return std::locale::classic();
        }
    }();
    static const auto& ct = std::use_facet<std::ctype<wchar_t>>(loc);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence. "Ä" is C3 84: length 2, code point 0xC4,
        // lower case 0xE4, written back as C3 A4. The folded form is stored in the hive, so a
        // change to these rules would make names already stored impossible to find.
        int len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
        if (i + len > s.size() || len == 1) {  // not UTF-8: keep the byte as it is
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        char32_t low = static_cast<char32_t>(ct.tolower(static_cast<wchar_t>(cp)));
        if (low < 0x800 && low >= 0x80) {
            out += static_cast<char>(0xC0 | (low >> 6));
            out += static_cast<char>(0x80 | (low & 0x3F));
        } else if (low >= 0x800 && low < 0x10000) {
            out += static_cast<char>(0xE0 | (low >> 12));
            out += static_cast<char>(0x80 | ((low >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (low & 0x3F));
        } else {
            // Characters above U+FFFF, and those whose lower case would be ASCII, keep their
            // original bytes.
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter:
// "\Software\\App\" gives "Software" and "App".
std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Together with splitPath this gives the normal form of a path: single backslashes, none at either
// end.
std::string joinPath(const std::vector<std::string>& parts)
{
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty())
            s += '\\';
        s += p;
    }
    return s;
}

// Owns one prepared statement and turns SQLite errors into ERegistryException. Parameters are
// numbered from 1, result columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw ERegistryException(std::string("Registry query failed: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); return *this; }
    Statement& bind(int i, std::string_view v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text. Callers bind temporaries such as fold(p),
        // which are gone before step() runs.
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const std::vector<std::uint8_t>& v)
    {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t empty = 0;
        sqlite3_bind_blob(stmt_, i, v.empty() ? &empty : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row to read, false when the statement has finished; statements that
    // return no rows are run by a single call.
    bool step()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw ERegistryException(std::string("Registry access failed: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col)
    {
        // The text is fetched before its length, so that the byte count belongs to the UTF-8 form.
        // The length also keeps text with a zero byte whole.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
    }
    std::vector<std::uint8_t> blob(int col)
    {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        int n = sqlite3_column_bytes(stmt_, col);
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector
        // here.
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// One open hive file. Connections are kept per file and reopened when the file is replaced.
class Hive {
public:
    Hive(const std::string& path, bool create)
        : path_(path)
    {
        struct stat st {};
        int flags = SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and it must be closed as
            // well.
            sqlite3_close(db_);
            db_ = nullptr;
            // A hive we may not write is still readable.
            if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
                sqlite3_close(db_);
                db_ = nullptr;
                throw ERegistryException("Cannot open the registry hive " + path + ": " + msg);
            }
            writable_ = false;
        } else {
            // SQLite may open a file read-only by itself when writing is not permitted and still
            // report success, so the real state is asked for.
            writable_ = sqlite3_db_readonly(db_, "main") == 0;
        }
        // Makes a call wait up to 30 seconds for another process's lock instead of failing at
        // once.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Device and inode identify the opened file, so that sameFile() can notice when another
        // file has taken over the path.
        if (::stat(path.c_str(), &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
        try {
            validate();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the
            // connection is closed here.
            sqlite3_close(db_);
            throw;
        }
    }
    ~Hive() { sqlite3_close(db_); }

    bool sameFile() const
    {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }
    bool writable() const { return writable_; }
    bool initialised() const { return initialised_; }
    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }

    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before SQLite's own buffer is freed.
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw ERegistryException("Registry access failed in " + path_ + ": " + msg);
        }
    }

    // Creates the tables on the first write. The immediate transaction takes the write lock before
    // looking, so of two processes starting together one creates the tables and the other finds
    // them.
    void initialise()
    {
        if (initialised_)
            return;
        exec("BEGIN IMMEDIATE");
        try {
            // Another process may have initialised it meanwhile.
            if (applicationId() == 0 && !hasTables()) {
                exec("CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                     " fold TEXT NOT NULL, UNIQUE(parent, fold));"
                     "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
                     " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                     " UNIQUE(key, fold));");
                // The mark is set in the same transaction as the tables, so no other process sees
                // one without the others.
                exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
            }
            exec("COMMIT");
        } catch (...) {
            // Run directly and with its result ignored, so that a failing rollback does not hide
            // the first error.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // Reads the state back from the file, which also sets initialised_ when the other process
        // did the work.
        validate();
    }

private:
    int applicationId()
    {
        Statement s(db_, "PRAGMA application_id");
        return s.step() ? static_cast<int>(s.integer(0)) : 0;
    }
    bool hasTables()
    {
        Statement s(db_, "SELECT count(*) FROM sqlite_master");
        return s.step() && s.integer(0) > 0;
    }
    // A file that is not one of our hives is an error, never something to overwrite.
    void validate()
    {
        // Three outcomes: our mark means a ready hive, no mark and no tables means an empty
        // database, and anything else throws. Opening alone does not read the file's content, so a
        // damaged file shows up here, at the first query.
        int id = 0;
        bool tables = false;
        try {
            // One read transaction, so a hive being created by another process is seen whole.
            exec("BEGIN");
            try {
                id = applicationId();
                tables = hasTables();
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            exec("COMMIT");
        } catch (const ERegistryException& e) {
            throw ERegistryException("The registry hive " + path_ + " is damaged or not a registry file (" + e.what() + ")");
        }
        if (id == kApplicationId) {
            initialised_ = true;
            return;
        }
        if (id != 0 || tables)
            throw ERegistryException("The file " + path_ + " is not a registry hive");
        initialised_ = false;  // empty database: created on the first write
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    bool writable_ = true;
    bool initialised_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

std::mutex& hivesMutex()
{
    static std::mutex m;
    return m;
}

// Returns the hive of a file, or nullptr when it does not exist and must not be created.
std::shared_ptr<Hive> hiveFor(const std::string& path, bool create)
{
    // Connections are shared by path. A cached one whose file was deleted or replaced is dropped
    // from the map, but callers still holding its pointer can finish with it.
    static std::map<std::string, std::shared_ptr<Hive>> hives;
    std::lock_guard<std::mutex> lock(hivesMutex());
    auto it = hives.find(path);
    if (it != hives.end() && it->second->sameFile())
        return it->second;
    if (it != hives.end())
        hives.erase(it);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!create)
            return nullptr;
        // A hive that cannot be created (no permission) has nothing to write into.
        std::error_code ec;
        // The error code is not looked at, because the access test below gives the answer: a
        // folder that is missing or not writable ends in nullptr.
        auto dir = std::filesystem::path(path).parent_path();
        std::filesystem::create_directories(dir, ec);
        if (::access(dir.c_str(), W_OK) != 0)
            return nullptr;
    }
    auto hive = std::make_shared<Hive>(path, create);
    hives[path] = hive;
    return hive;
}

// Takes the write lock at the start, so what is looked up inside cannot be changed by another
// process before the write. Leaving the scope without commit(), by return or exception, rolls
// back.
class Transaction {
public:
    explicit Transaction(Hive& h) : hive_(h) { hive_.exec("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // The rollback does not go through exec(), which throws on failure and must not do so in a
        // destructor. If COMMIT itself fails, done_ is still false and the rollback runs.
        if (!done_)
            sqlite3_exec(hive_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        hive_.exec("COMMIT");
        done_ = true;
    }

private:
    Hive& hive_;
    bool done_ = false;
};

struct Location {
    std::string file;
    std::vector<std::string> parts;  // full key path inside the hive
};

// The classes root is a branch of the machine hive: ".txt" below HKEY_CLASSES_ROOT becomes
// Software, Classes, .txt in the HKLM file.
Location locate(HKEY root, const std::string& path)
{
    Location loc;
    loc.file = win::hiveFile(root);
    if (root == HKEY_CLASSES_ROOT)
        loc.parts = {"Software", "Classes"};
    for (auto& p : splitPath(path))
        loc.parts.push_back(std::move(p));
    return loc;
}

// Id of the key, 0 for the hive's root, nullopt when missing.
std::optional<std::int64_t> findKey(Hive& hive, const std::vector<std::string>& parts)
{
    // An empty database has no tables to query, so the root is the one key that exists.
    if (!hive.initialised())
        return parts.empty() ? std::optional<std::int64_t>(0) : std::nullopt;
    std::int64_t id = 0;
    // Goes down one level per part, each id becoming the parent of the next lookup. The root has
    // no row of its own; 0 is just the parent id of the top keys.
    for (const auto& p : parts) {
        Statement s(hive.db(), "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        s.bind(1, id).bind(2, fold(p));
        if (!s.step())
            return std::nullopt;
        id = s.integer(0);
    }
    return id;
}

// Creates the missing parts of the path and returns the id of the last. Parts that exist keep the
// spelling they were first created with. Callers hold a transaction, so a failure halfway leaves
// no partial path.
std::int64_t createKeyIn(Hive& hive, const std::vector<std::string>& parts)
{
    std::int64_t id = 0;
    for (const auto& p : parts) {
        std::string f = fold(p);
        Statement s(hive.db(), "SELECT id FROM keys WHERE parent = ? AND fold = ?");
        s.bind(1, id).bind(2, f);
        if (s.step()) {
            id = s.integer(0);
            continue;
        }
        Statement ins(hive.db(), "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
        ins.bind(1, id).bind(2, p).bind(3, f);
        ins.step();
        id = sqlite3_last_insert_rowid(hive.db());
    }
    return id;
}

// The hive opened for writing, initialised, or nullptr when it cannot be written.
std::shared_ptr<Hive> writableHive(const std::string& file)
{
    // A missing file is created if its folder allows it. A hive opened read-only gives nullptr,
    // which callers report as false or as an exception.
    auto hive = hiveFor(file, true);
    if (!hive || !hive->writable())
        return nullptr;
    hive->initialise();
    return hive;
}

std::vector<std::uint8_t> bytesOf(std::string_view s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

namespace win {

// The directory variable overrides both locations, but the file names stay different, so the two
// hives do not mix. Each root other than HKEY_CURRENT_USER uses the machine file.
std::string hiveFile(HKEY root)
{
    const bool machine = root != HKEY_CURRENT_USER;
    const char* name = machine ? "HKLM.sqlite" : "HKCU.sqlite";
    if (const char* dir = std::getenv("VELMOR_REGISTRY_DIR"); dir && *dir)
        return std::string(dir) + "/" + name;
    if (machine)
        return std::string("/etc/Kestrin/registry/") + name;
    // The fallbacks are nested: XDG_CONFIG_HOME, then .config below HOME, then /tmp/.config when
    // neither is set.
    std::string config = envOr("XDG_CONFIG_HOME", envOr("HOME", "/tmp") + "/.config");
    return config + "/Kestrin/registry/" + name;
}

}  // namespace win

TRegistry::TRegistry(HKEY root) : root_(root) {}

void TRegistry::SetRootKey(HKEY root)
{
    // The open path belonged to the old root and would mean another key under the new one.
    CloseKey();
    root_ = root;
}

// A leading backslash starts at the root; otherwise the key lies below the open one. With
// "Software\App" open, "View" gives "Software\App\View", "\View" gives "View", and an empty key
// gives the open key itself.
std::string TRegistry::resolve(std::string_view key) const
{
    if (!key.empty() && key.front() == '\\')
        return joinPath(splitPath(key));
    std::string combined = open_ ? current_ + "\\" + std::string(key) : std::string(key);
    return joinPath(splitPath(combined));
}

// With canCreate, the hive must be writable even if the key already exists. Without it, nothing is
// created and write access is not tested until the first write. The object's state changes after
// success, so a failed call leaves the previously open key open.
bool TRegistry::OpenKey(std::string_view key, bool canCreate)
{
    std::string path = resolve(key);
    Location loc = locate(root_, path);
    if (canCreate) {
        auto hive = writableHive(loc.file);
        if (!hive)
            return false;
        Transaction t(*hive);
        createKeyIn(*hive, loc.parts);
        t.commit();
    } else {
        auto hive = hiveFor(loc.file, false);
        if (!hive || !findKey(*hive, loc.parts))
            return false;
    }
    open_ = true;
    readOnly_ = false;
    current_ = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key)
{
    std::string path = resolve(key);
    Location loc = locate(root_, path);
    auto hive = hiveFor(loc.file, false);
    if (!hive || !findKey(*hive, loc.parts))
        return false;
    open_ = true;
    // Makes WriteValue throw and DeleteValue return false, even where the hive itself could be
    // written.
    readOnly_ = true;
    current_ = path;
    return true;
}

void TRegistry::CloseKey()
{
    open_ = false;
    readOnly_ = false;
    current_.clear();
}

// Looks without creating anything: with no hive file the answer is false, even for the root.
bool TRegistry::KeyExists(std::string_view key) const
{
    Location loc = locate(root_, resolve(key));
    auto hive = hiveFor(loc.file, false);
    return hive && findKey(*hive, loc.parts).has_value();
}

// Creates the key and its missing parents but does not open it. An existing key also gives true.
bool TRegistry::CreateKey(std::string_view key)
{
    Location loc = locate(root_, resolve(key));
    auto hive = writableHive(loc.file);
    if (!hive)
        return false;
    Transaction t(*hive);
    createKeyIn(*hive, loc.parts);
    t.commit();
    return true;
}

bool TRegistry::DeleteKey(std::string_view key)
{
    Location loc = locate(root_, resolve(key));
    if (loc.parts.empty())
        return false;  // a root is never deleted
    auto hive = writableHive(loc.file);
    if (!hive)
        return false;
    Transaction t(*hive);
    // Looked up inside the transaction, so the id still belongs to this key when the deletes run;
    // returning for a missing key rolls back.
    auto id = findKey(*hive, loc.parts);
    if (!id)
        return false;
    // Collects the id of the key and, level by level, those of its descendants. The values must go
    // first: once the key rows are deleted, the second walk could no longer find the children.
    const char* sub = "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";
    Statement dv(hive->db(), (std::string(sub) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)").c_str());
    dv.bind(1, *id).step();
    Statement dk(hive->db(), (std::string(sub) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)").c_str());
    dk.bind(1, *id).step();
    t.commit();
    return true;
}

bool TRegistry::HasSubKeys() const
{
    return !GetKeyNames().empty();
}

namespace {

// The open key (or the root) of a registry object, when its hive and key exist.
struct OpenedKey {
    // Holding the shared pointer keeps the connection open while the id is in use, even if the
    // hive is dropped from the cache meanwhile.
    std::shared_ptr<Hive> hive;
    std::int64_t id = 0;
};

// A missing file, an empty database and a missing key give the same nullopt, so readers treat them
// alike.
std::optional<OpenedKey> existingKey(HKEY root, const std::string& path)
{
    Location loc = locate(root, path);
    auto hive = hiveFor(loc.file, false);
    if (!hive || !hive->initialised())
        return std::nullopt;
    auto id = findKey(*hive, loc.parts);
    if (!id)
        return std::nullopt;
    return OpenedKey{hive, *id};
}

// The query must take the key id as its one parameter and return the name in the first column. A
// missing key gives an empty list.
std::vector<std::string> namesOf(const std::optional<OpenedKey>& key, const char* sql)
{
    std::vector<std::string> names;
    if (!key)
        return names;
    Statement s(key->hive->db(), sql);
    s.bind(1, key->id);
    while (s.step())
        names.push_back(s.text(0));
    return names;
}

}  // namespace

std::vector<std::string> TRegistry::GetKeyNames() const
{
    // Sorted by folded name, so case does not affect the order. With no key open, the root's keys
    // are listed.
    return namesOf(existingKey(root_, open_ ? current_ : std::string()),
                   "SELECT name FROM keys WHERE parent = ? ORDER BY fold, name");
}

std::vector<std::string> TRegistry::GetValueNames() const
{
    // Ordered by row id, which is the order of creation: AUTOINCREMENT does not hand out the id of
    // a deleted value again.
    return namesOf(existingKey(root_, open_ ? current_ : std::string()),
                   "SELECT name FROM vals WHERE key = ? ORDER BY id");
}

// The key is looked up anew at each call, so one deleted after it was opened reads as having no
// values. The type is returned as stored; checking it is left to the typed readers.
std::optional<RegValue> TRegistry::ReadValue(std::string_view name) const
{
    auto key = existingKey(root_, open_ ? current_ : std::string());
    if (!key)
        return std::nullopt;
    Statement s(key->hive->db(), "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    s.bind(1, key->id).bind(2, fold(name));
    if (!s.step())
        return std::nullopt;
    RegValue v;
    v.type = static_cast<std::uint32_t>(s.integer(0));
    v.data = s.blob(1);
    return v;
}

bool TRegistry::ValueExists(std::string_view name) const
{
    return ReadValue(name).has_value();
}

// A missing value gives -1, which keeps it apart from an empty one with size 0.
int TRegistry::GetDataSize(std::string_view name) const
{
    auto v = ReadValue(name);
    return v ? static_cast<int>(v->data.size()) : -1;
}

std::optional<std::uint32_t> TRegistry::GetDataType(std::string_view name) const
{
    auto v = ReadValue(name);
    return v ? std::optional<std::uint32_t>(v->type) : std::nullopt;
}

// True when a row was really removed; a missing key or value gives false, as does a key opened
// read-only.
bool TRegistry::DeleteValue(std::string_view name)
{
    Location loc = locate(root_, open_ ? current_ : std::string());
    if (readOnly_)
        return false;
    auto hive = writableHive(loc.file);
    if (!hive)
        return false;
    Transaction t(*hive);
    auto id = findKey(*hive, loc.parts);
    if (!id)
        return false;
    Statement s(hive->db(), "DELETE FROM vals WHERE key = ? AND fold = ?");
    s.bind(1, *id).bind(2, fold(name)).step();
    // Counts the rows removed by the delete just run.
    bool deleted = sqlite3_changes(hive->db()) > 0;
    t.commit();
    return deleted;
}

// Throws for a missing value as well as for a wrong type. Callers that accept a single type pass
// it twice.
RegValue TRegistry::requireValue(std::string_view name, std::uint32_t type1, std::uint32_t type2) const
{
    auto v = ReadValue(name);
    if (!v)
        throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
    if (v->type != type1 && v->type != type2)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return *v;
}

// Unlike the other typed readers, this one returns an empty string for a missing value; a value of
// another type still throws.
std::string TRegistry::ReadString(std::string_view name) const
{
    auto v = ReadValue(name);
    if (!v)
        return std::string();
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    std::string s(v->data.begin(), v->data.end());
    // Text written by other tools may carry its terminator.
    if (auto nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul);
    return s;
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const
{
    RegValue v = requireValue(name, REG_DWORD, REG_DWORD);
    if (v.data.size() != 4)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    // The lowest byte comes first: FE FF FF FF gives 0xFFFFFFFE, which is -2. The top byte is
    // widened to unsigned before the shift, so that it does not run into the sign bit of an int.
    std::uint32_t u = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
    return static_cast<std::int32_t>(u);
}

bool TRegistry::ReadBool(std::string_view name) const
{
    return ReadInteger(name) != 0;
}

// The eight bytes are stored lowest first, so the loop starts from the last. 1.5 has the bits
// 0x3FF8000000000000 and is stored as six zero bytes, then F8 and 3F. The bits are copied with
// memcpy, since reading them through a double pointer would break the aliasing rules.
double TRegistry::ReadFloat(std::string_view name) const
{
    RegValue v = requireValue(name, REG_BINARY, REG_BINARY);
    if (v.data.size() != sizeof(double))
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | v.data[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::vector<std::uint8_t> TRegistry::ReadBinaryData(std::string_view name) const
{
    return requireValue(name, REG_BINARY, REG_BINARY).data;
}

std::vector<std::string> TRegistry::ReadMultiString(std::string_view name) const
{
    RegValue v = requireValue(name, REG_MULTI_SZ, REG_MULTI_SZ);
    std::vector<std::string> out;
    std::string cur;
    // Each zero byte closes an entry: "ab", 0, "c", 0, 0 gives "ab" and "c". A last entry without
    // its zero is still accepted after the loop.
    for (std::uint8_t b : v.data) {
        if (b == 0) {
            if (cur.empty())
                break;  // the empty string ends the list
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(b);
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

void TRegistry::requireWritable(std::string_view name) const
{
    if (readOnly_)
        throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
}

// The key must already exist, as it is not created here; if it was deleted after opening, the call
// throws and the transaction rolls back. Writing to an existing name in another case replaces type
// and data but keeps the first spelling.
void TRegistry::WriteValue(std::string_view name, const RegValue& value)
{
    // Checked before the hive is fetched, so a read-only object does not create a hive file.
    requireWritable(name);
    Location loc = locate(root_, open_ ? current_ : std::string());
    auto hive = writableHive(loc.file);
    if (!hive)
        throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
    Transaction t(*hive);
    auto id = findKey(*hive, loc.parts);
    if (!id)
        throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
    // An existing value keeps its place in the creation order.
    Statement s(hive->db(),
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
                " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, *id).bind(2, name).bind(3, fold(name)).bind(4, static_cast<std::int64_t>(value.type)).bindBlob(5, value.data);
    s.step();
    t.commit();
}

void TRegistry::WriteString(std::string_view name, std::string_view value)
{
    WriteValue(name, RegValue{REG_SZ, bytesOf(value)});
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value)
{
    WriteValue(name, RegValue{REG_EXPAND_SZ, bytesOf(value)});
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value)
{
    // Through unsigned, so that the shifts are well defined for negative numbers; -2 is stored as
    // FE FF FF FF, the order ReadInteger expects.
    auto u = static_cast<std::uint32_t>(value);
    WriteValue(name, RegValue{REG_DWORD,
                              {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                               static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)}});
}

void TRegistry::WriteBool(std::string_view name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteFloat(std::string_view name, double value)
{
    std::uint64_t bits;
    // Copies the bit pattern unchanged; the loop then stores it lowest byte first, whatever the
    // machine's own order, to match ReadFloat.
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<std::uint8_t> data(8);
    for (int i = 0; i < 8; ++i)
        data[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    WriteValue(name, RegValue{REG_BINARY, std::move(data)});
}

void TRegistry::WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data)
{
    WriteValue(name, RegValue{REG_BINARY, data});
}

// Each entry gets a closing zero and the list one more, so an empty list is stored as a single
// zero byte. Entries must be non-empty and free of zero bytes, because ReadMultiString takes an
// empty entry as the end of the list.
void TRegistry::WriteMultiString(std::string_view name, const std::vector<std::string>& values)
{
    std::vector<std::uint8_t> data;
    for (const auto& v : values) {
        data.insert(data.end(), v.begin(), v.end());
        data.push_back(0);
    }
    data.push_back(0);
    WriteValue(name, RegValue{REG_MULTI_SZ, std::move(data)});
}
