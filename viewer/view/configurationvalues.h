#pragma once
// The values of the configuration dialog that the viewer reads without a dialog: the wheel zoom
// direction and the raster drawing method, in the per-user Settings key.
#include "viewer/view/rasterdrawmethods.h"

namespace configuration {

// False when the key or the value is missing.
bool GetReversedMouseZoom();
void SetReversedMouseZoom(bool AValue);
// rdmNormal when missing or out of range.
TRasterDrawMetods GetRasterDrawMethod();
void SetRasterDrawMethod(TRasterDrawMetods AMethod);

}  // namespace configuration
