#pragma once
// The registry: one SQLite database a hive, shared by every process of the user.
// Nothing is cached: every call reads or writes the database, each write in a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum HKEY : std::uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000u,   // HKEY_LOCAL_MACHINE\Software\Classes
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
};

enum RegDataType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

struct RegValue {
    std::uint32_t type = REG_NONE;     // any code; unknown ones are kept as raw bytes
    std::vector<std::uint8_t> data;
};

namespace win {

// Where the hive file of a root lives (VELMOR_REGISTRY_DIR, else the XDG / system folders).
std::string hiveFile(HKEY root);

}  // namespace win

// Registry access in the manner of the VCL class: a root, an optional open key, typed values.
// Key paths use "\"; a leading "\" is absolute, otherwise relative to the open key.
// Names compare case-insensitively and keep the case they were created with.
class TRegistry {
public:
    explicit TRegistry(HKEY root = HKEY_CURRENT_USER);

    HKEY RootKey() const { return root_; }
    void SetRootKey(HKEY root);

    // Opens (with canCreate: creates, parents included) a key; false when it cannot.
    bool OpenKey(std::string_view key, bool canCreate);
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    bool HasCurrentKey() const { return open_; }
    // Full path of the open key without leading "\" ("" for the root itself).
    const std::string& CurrentPath() const { return current_; }

    bool KeyExists(std::string_view key) const;
    bool CreateKey(std::string_view key);
    bool DeleteKey(std::string_view key);   // with all subkeys and values
    bool HasSubKeys() const;
    std::vector<std::string> GetKeyNames() const;     // sorted case-insensitively
    std::vector<std::string> GetValueNames() const;   // in creation order

    bool ValueExists(std::string_view name) const;
    bool DeleteValue(std::string_view name);
    std::optional<RegValue> ReadValue(std::string_view name) const;
    // Size of the stored data in bytes, -1 when the value does not exist.
    int GetDataSize(std::string_view name) const;
    std::optional<std::uint32_t> GetDataType(std::string_view name) const;

    // Typed reads raise ERegistryException when the value is missing or of another type;
    // ReadString returns "" for a missing value, as the VCL does.
    std::string ReadString(std::string_view name) const;   // REG_SZ or REG_EXPAND_SZ, unexpanded
    std::int32_t ReadInteger(std::string_view name) const; // REG_DWORD
    bool ReadBool(std::string_view name) const;            // REG_DWORD, non-zero is true
    double ReadFloat(std::string_view name) const;         // REG_BINARY of 8 bytes, IEEE LE
    std::vector<std::uint8_t> ReadBinaryData(std::string_view name) const;
    std::vector<std::string> ReadMultiString(std::string_view name) const;

    // Writes raise ERegistryException when no key is open for writing or the hive refuses.
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteBool(std::string_view name, bool value);
    void WriteFloat(std::string_view name, double value);
    void WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data);
    void WriteMultiString(std::string_view name, const std::vector<std::string>& values);
    void WriteValue(std::string_view name, const RegValue& value);

private:
    std::string resolve(std::string_view key) const;
    void requireWritable(std::string_view name) const;
    RegValue requireValue(std::string_view name, std::uint32_t type1, std::uint32_t type2) const;

    HKEY root_;
    bool open_ = false;
    bool readOnly_ = false;
    std::string current_;
};
