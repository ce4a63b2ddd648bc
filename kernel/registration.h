#pragma once
// Where the kernel server is registered and which database it serves.
#include <string>

namespace kernel {

// Overrides the registered database (tests, a second installation).
inline constexpr const char* kDatabaseEnvironment = "VELMOR_KERNEL_DB";

// Registers the server for its class: HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 names the
// module, the value "Database" of the class key names the database, which is created (with its
// tables) when missing. Raises ERegistryException or DatabaseError.
void registerServer(const std::string& modulePath, const std::string& databasePath);

// $VELMOR_KERNEL_DB when set, else the registered database; "" when there is neither.
std::string databasePath();

}  // namespace kernel
