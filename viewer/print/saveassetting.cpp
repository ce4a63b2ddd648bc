/*
 * Holds the output values of one conversion and carries them to and from their XML node. LoadFrom
 * ends with nine values read or, after a failed conversion, nine defaults, and leaves the changed
 * flag as it was.
 */
#include "viewer/print/saveassetting.h"

// FHasChanged is left out of the list and so takes its initial false. A new field must be added
// here, or copies get its default.
TSaveAsSetting::TSaveAsSetting(const TSaveAsSetting& ASetting)
    : Fdpi(ASetting.Fdpi), Fbpp(ASetting.Fbpp), FWidth(ASetting.FWidth), FHeight(ASetting.FHeight),
      FCurrentSaveAsFormat(ASetting.FCurrentSaveAsFormat), FMaintainAspectRatio(ASetting.FMaintainAspectRatio),
      FIsPortrait(ASetting.FIsPortrait), FRasterize(ASetting.FRasterize), FUseDocumentSize(ASetting.FUseDocumentSize)
{
}

void TSaveAsSetting::setDefaults()
{
    const bool changed = FHasChanged;
    // These repeat the initial values in the class; change both together.
    Fdpi = 50;
    Fbpp = 1;
    FWidth = 1024;
    FHeight = 768;
    FMaintainAspectRatio = false;
    FCurrentSaveAsFormat.clear();
    FIsPortrait = true;
    FRasterize = true;
    FUseDocumentSize = false;
    FHasChanged = changed;
}

void TSaveAsSetting::LoadFrom(const IXMLSaveAsSettingType& ASetting)
{
    try {
        // Fields are overwritten one by one, so a failure at Height comes after three are
        // replaced. Resetting everything avoids a mixture.
        Fdpi = ASetting.DPI();
        Fbpp = ASetting.BPP();
        FWidth = ASetting.Width();
        FHeight = ASetting.Height();
        FMaintainAspectRatio = ASetting.MaintainAspectRatio();
        FCurrentSaveAsFormat = ASetting.CurrentSaveAsRasterFormat();
        FIsPortrait = ASetting.IsPortrait();
        FRasterize = ASetting.Rasterize();
        FUseDocumentSize = ASetting.UseDocumentSize();
    } catch (const EVariantTypeCastError&) {
        setDefaults();
    }
}

void TSaveAsSetting::SaveTo(const IXMLSaveAsSettingType& ATargetSetting) const
{
    // The changed flag is not cleared here; that is left to the caller.
    ATargetSetting.SetDPI(Fdpi);
    ATargetSetting.SetBPP(Fbpp);
    ATargetSetting.SetWidth(FWidth);
    ATargetSetting.SetHeight(FHeight);
    ATargetSetting.SetCurrentSaveAsRasterFormat(FCurrentSaveAsFormat);
    ATargetSetting.SetMaintainAspectRatio(FMaintainAspectRatio);
    ATargetSetting.SetIsPortrait(FIsPortrait);
    ATargetSetting.SetRasterize(FRasterize);
    ATargetSetting.SetUseDocumentSize(FUseDocumentSize);
}
