/*
 * Reads and writes two viewer preferences as values in one per-user registry key. Each call opens
 * the key anew and nothing is cached, so a getter sees the latest stored value. When the key does
 * not open, the getters return their defaults and the setters write nothing.
 */
#include "viewer/view/configurationvalues.h"

#include "platform/win/registry.h"
#include "viewer/services/vmregister.h"

namespace configuration {

namespace {

const std::string settingsKey = vmreg::kSettingsKey.toStdString();

}  // namespace

bool GetReversedMouseZoom()
{
    TRegistry reg(HKEY_CURRENT_USER);
    return reg.OpenKeyReadOnly(settingsKey) && reg.ValueExists("ReversedMouseScroll") &&
        reg.ReadBool("ReversedMouseScroll");
}

void SetReversedMouseZoom(bool AValue)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(settingsKey, true))
        reg.WriteBool("ReversedMouseScroll", AValue);
}

TRasterDrawMetods GetRasterDrawMethod()
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(settingsKey) || !reg.ValueExists("RasterDrawMethod"))
        return rdmNormal;
    const std::int32_t v = reg.ReadInteger("RasterDrawMethod");
    // The range is checked before the cast, so a stored number that matches no drawing method
    // never becomes an enum value.
    return v >= rdmNormal && v <= rdmPreservBlack ? static_cast<TRasterDrawMetods>(v) : rdmNormal;
}

void SetRasterDrawMethod(TRasterDrawMetods AMethod)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(settingsKey, true))
        reg.WriteInteger("RasterDrawMethod", AMethod);
}

}  // namespace configuration
