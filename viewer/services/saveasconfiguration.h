#pragma once
// The save-as settings file (root "Velmor_Desktop_Configuration", one "SaveAsSetting").
// Its number and Boolean values have no defaults: a missing or bad value raises
// EVariantTypeCastError, and the reader of a whole setting falls back to its own defaults.
#include "viewer/services/desktopconfiguration.h"

class IXMLSaveAsSettingType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    std::int32_t Width() const;
    void SetWidth(std::int32_t value) const;
    std::int32_t Height() const;
    void SetHeight(std::int32_t value) const;
    std::int32_t DPI() const;
    void SetDPI(std::int32_t value) const;
    std::int32_t BPP() const;
    void SetBPP(std::int32_t value) const;
    QString CurrentSaveAsRasterFormat() const;   // empty when missing or bad
    void SetCurrentSaveAsRasterFormat(const QString& value) const;
    bool MaintainAspectRatio() const;
    void SetMaintainAspectRatio(bool value) const;
    bool Rasterize() const;
    void SetRasterize(bool value) const;
    bool IsPortrait() const;
    void SetIsPortrait(bool value) const;
    bool UseDocumentSize() const;                // False on every error
    void SetUseDocumentSize(bool value) const;
};

class IXMLVelmor_Desktop_ConfigurationSaveAsType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    IXMLSaveAsSettingType SaveAsSetting() const;
};

// As GetPrintConfiguration, for the save-as schema.
IXMLVelmor_Desktop_ConfigurationSaveAsType GetSaveAsConfiguration(XmlDocument& document);
// A new in-memory document (XML version 1.0); Node().OwnerDocument() reaches it for saving.
IXMLVelmor_Desktop_ConfigurationSaveAsType NewSaveAsConfiguration();
// As LoadDesktopConfiguration, for the save-as schema.
void LoadDesktopSaveAsConfiguration(XmlDocument& document, const QString& fileName,
                                    bool& MissingRootNode, IXMLVelmor_Desktop_ConfigurationSaveAsType& Root);
