/*
 * Writes and reads the registry entries that tie the kernel class to its module and database;
 * registerServer stores the path that databasePath later returns, unless the environment overrides
 * it.
 */
#include "kernel/registration.h"

#include "kernel/database.h"
#include "kernel/kernel_interfaces.h"
#include "platform/win/exceptions.h"
#include "platform/win/registry.h"

#include <cstdlib>

namespace kernel {

namespace {

constexpr const char* kDatabaseValue = "Database";

std::string classKey()
{
    return "CLSID\\" + com::GuidToString(CLSID_Kernel);
}

}  // namespace

void registerServer(const std::string& modulePath, const std::string& databasePath)
{
    // Done first, so that a database that cannot be created leaves the registry untouched.
    Database::create(databasePath);
    TRegistry reg(HKEY_CLASSES_ROOT);
    if (!reg.OpenKey(classKey(), true))
        throw ERegistryException("Cannot create the key " + classKey());
    reg.WriteString(kDatabaseValue, databasePath);
    if (!reg.OpenKey("InprocServer32", true))
        throw ERegistryException("Cannot create the key " + classKey() + "\\InprocServer32");
    reg.WriteString("", modulePath);
}

std::string databasePath()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv(kDatabaseEnvironment); env && *env)
        return env;
    TRegistry reg(HKEY_CLASSES_ROOT);
    if (!reg.OpenKeyReadOnly(classKey()))
        return {};
    return reg.ReadString(kDatabaseValue);
}

}  // namespace kernel
