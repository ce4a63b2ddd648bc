/*
 * Gives typed access to the save-as settings held in an XML document. The wrappers keep no values
 * of their own: getters read the bound node on each call and setters write to it, so a change
 * reaches a file only when the document is saved. Most getters pass the raw text through valueOf
 * to a converter that raises on bad content. The functions at the end bind the root of an
 * existing, new or loaded document.
 */
#include "viewer/services/saveasconfiguration.h"

using namespace settingsxml;

namespace {

// The value of a child for the raising reads; content that is not plain text is a bad value
// like any other, so the whole-setting reader's one catch covers it.
std::optional<QString> valueOf(const XmlNode& parent, const QString& name)
{
    // Finding the child and reading its text are both covered, and the message is kept. Other
    // exception types pass through unchanged.
    try {
        return parent.Child(name).NodeValue();
    } catch (const EXMLDocError& e) {
        throw EVariantTypeCastError(e.what());
    }
}

}  // namespace

std::int32_t IXMLSaveAsSettingType::Width() const { return VarToInteger(valueOf(node_, "Width")); }
// The setters are const because they change the XML node, not the wrapper, so a temporary wrapper
// can be used for writing.
void IXMLSaveAsSettingType::SetWidth(std::int32_t value) const { WriteInteger(node_, "Width", value); }
std::int32_t IXMLSaveAsSettingType::Height() const { return VarToInteger(valueOf(node_, "Height")); }
void IXMLSaveAsSettingType::SetHeight(std::int32_t value) const { WriteInteger(node_, "Height", value); }
std::int32_t IXMLSaveAsSettingType::DPI() const { return VarToInteger(valueOf(node_, "DPI")); }
void IXMLSaveAsSettingType::SetDPI(std::int32_t value) const { WriteInteger(node_, "DPI", value); }
std::int32_t IXMLSaveAsSettingType::BPP() const { return VarToInteger(valueOf(node_, "BPP")); }
void IXMLSaveAsSettingType::SetBPP(std::int32_t value) const { WriteInteger(node_, "BPP", value); }
// Does not go through valueOf, so a bad format does not raise and cannot be told from an empty
// one.
QString IXMLSaveAsSettingType::CurrentSaveAsRasterFormat() const { return ReadText(node_, "CurrentSaveAsRasterFormat"); }
void IXMLSaveAsSettingType::SetCurrentSaveAsRasterFormat(const QString& value) const
{
    WriteText(node_, "CurrentSaveAsRasterFormat", value);
}
bool IXMLSaveAsSettingType::MaintainAspectRatio() const { return VarToBoolean(valueOf(node_, "MaintainAspectRatio")); }
void IXMLSaveAsSettingType::SetMaintainAspectRatio(bool value) const { WriteBool(node_, "MaintainAspectRatio", value); }
bool IXMLSaveAsSettingType::Rasterize() const { return VarToBoolean(valueOf(node_, "Rasterize")); }
void IXMLSaveAsSettingType::SetRasterize(bool value) const { WriteBool(node_, "Rasterize", value); }
bool IXMLSaveAsSettingType::IsPortrait() const { return VarToBoolean(valueOf(node_, "IsPortrait")); }
void IXMLSaveAsSettingType::SetIsPortrait(bool value) const { WriteBool(node_, "IsPortrait", value); }
// Reads with a default, unlike the other two-state values, so a file without this element does not
// push the reader back to its own defaults for the whole setting.
bool IXMLSaveAsSettingType::UseDocumentSize() const { return ReadBool(node_, "UseDocumentSize", false); }
void IXMLSaveAsSettingType::SetUseDocumentSize(bool value) const { WriteBool(node_, "UseDocumentSize", value); }

IXMLSaveAsSettingType IXMLVelmor_Desktop_ConfigurationSaveAsType::SaveAsSetting() const
{
    return IXMLSaveAsSettingType(node_.Child("SaveAsSetting"));
}

IXMLVelmor_Desktop_ConfigurationSaveAsType GetSaveAsConfiguration(XmlDocument& document)
{
    return IXMLVelmor_Desktop_ConfigurationSaveAsType(BindRoot(document));
}

IXMLVelmor_Desktop_ConfigurationSaveAsType NewSaveAsConfiguration()
{
    XmlDocument document;   // the returned element keeps the document's content alive
    return GetSaveAsConfiguration(document);
}

void LoadDesktopSaveAsConfiguration(XmlDocument& document, const QString& fileName,
                                    bool& MissingRootNode, IXMLVelmor_Desktop_ConfigurationSaveAsType& Root)
{
    // Root is assigned only after LoadRoot returns; if that throws, Root keeps its earlier
    // binding.
    Root = IXMLVelmor_Desktop_ConfigurationSaveAsType(LoadRoot(document, fileName, MissingRootNode));
}
