#pragma once
// One conversion's settings: output format, rasterising, resolution, colour depth, size and
// orientation. Writing any value marks the setting changed.
#include "viewer/services/saveasconfiguration.h"

#include <QString>

class TSaveAsSetting {
public:
    TSaveAsSetting() = default;
    // A copy of every value; the copy counts as unchanged.
    TSaveAsSetting(const TSaveAsSetting& ASetting);
    TSaveAsSetting& operator=(const TSaveAsSetting&) = delete;

    // Reads the nine values; when one of them is missing or no number/Boolean, every value goes
    // back to its default (HasChanged is left alone).
    void LoadFrom(const IXMLSaveAsSettingType& ASetting);
    void SaveTo(const IXMLSaveAsSettingType& ATargetSetting) const;

    int dpi() const { return Fdpi; }
    void Setdpi(int v) { Fdpi = v; FHasChanged = true; }
    int bpp() const { return Fbpp; }
    void Setbpp(int v) { Fbpp = v; FHasChanged = true; }
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; FHasChanged = true; }
    int Height() const { return FHeight; }
    void SetHeight(int v) { FHeight = v; FHasChanged = true; }
    const QString& CurrentSaveAsFormat() const { return FCurrentSaveAsFormat; }
    void SetCurrentSaveAsFormat(const QString& v) { FCurrentSaveAsFormat = v; FHasChanged = true; }
    bool MaintainAspectRatio() const { return FMaintainAspectRatio; }
    void SetMaintainAspectRatio(bool v) { FMaintainAspectRatio = v; FHasChanged = true; }
    bool IsPortrait() const { return FIsPortrait; }
    void SetIsPortrait(bool v) { FIsPortrait = v; FHasChanged = true; }
    bool Rasterize() const { return FRasterize; }
    void SetRasterize(bool v) { FRasterize = v; FHasChanged = true; }
    bool UseDocumentSize() const { return FUseDocumentSize; }
    void SetUseDocumentSize(bool v) { FUseDocumentSize = v; FHasChanged = true; }
    bool HasChanged() const { return FHasChanged; }
    void SetHasChanged(bool v) { FHasChanged = v; }

private:
    void setDefaults();

    int Fdpi = 50;
    int Fbpp = 1;
    int FWidth = 1024;
    int FHeight = 768;
    QString FCurrentSaveAsFormat;
    bool FMaintainAspectRatio = false;
    bool FIsPortrait = true;
    bool FHasChanged = false;
    bool FRasterize = true;
    bool FUseDocumentSize = false;
};
