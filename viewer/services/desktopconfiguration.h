#pragma once
// The print and viewer settings file (root "Velmor_Desktop_Configuration"): typed access to its
// elements, loading with recovery from a damaged file, and the text helpers of settings files.
// Reads never fail: a missing element is created empty and reads as its default, as does a
// value that does not convert.
#include "viewer/services/xmlnode.h"

#include <QString>

#include <cstdint>

inline const QString kDesktopConfigurationRoot = QStringLiteral("Velmor_Desktop_Configuration");

// "True" or "False".
QString BoolToText(bool value);
// Either "." or "," as decimal separator, no thousands separator; -1 when the text is no number.
double StrToFloatEitherSeparator(const QString& text);
bool TryStrToFloatEitherSeparator(const QString& text, double& out);
// True when the file does not exist, or exists and is not read-only (a link: its target).
bool CanWriteFile(const QString& fileName);

// Loads the file into the document unless it already holds it; a missing or empty file leaves
// the document inactive. EDOMParseError for a damaged file.
void LoadXmlFile(XmlDocument& document, const QString& fileName);

// Value access shared by the settings schemas: reads create the element when missing.
namespace settingsxml {
std::int32_t ReadInteger(const XmlNode& parent, const QString& name, std::int32_t def);
bool ReadBool(const XmlNode& parent, const QString& name, bool def);
QString ReadText(const XmlNode& parent, const QString& name);
// Either decimal separator: a file written under another locale keeps its numbers.
double ReadFloat(const XmlNode& parent, const QString& name, double def);
bool ReadBoolAttribute(const XmlNode& node, const QString& name, bool def);

void WriteInteger(const XmlNode& parent, const QString& name, std::int32_t value);
void WriteBool(const XmlNode& parent, const QString& name, bool value);
void WriteText(const XmlNode& parent, const QString& name, const QString& value);
// In the user's locale, without group separators.
void WriteFloat(const XmlNode& parent, const QString& name, double value);
}  // namespace settingsxml

// Base of the element handles: a handle refers to its element, copies share it.
class XmlBinding {
public:
    XmlBinding() = default;
    explicit XmlBinding(const XmlNode& node) : node_(node) {}
    const XmlNode& Node() const { return node_; }
    bool IsNull() const { return node_.IsNull(); }

protected:
    XmlNode node_;
};

// Items of one tag below an element, as typed handles.
template <class Item>
class XmlCollection : public XmlBinding {
public:
    XmlCollection(const XmlNode& node, const QString& itemTag) : XmlBinding(node), items_(node, itemTag) {}
    int Count() const { return items_.Count(); }
    Item operator[](int index) const { return Item(items_.Item(index)); }
    Item Add() const { return Item(items_.Add()); }
    Item Insert(int index) const { return Item(items_.Insert(index)); }
    void Delete(int index) const { items_.Delete(index); }
    void Clear() const { items_.Clear(); }

private:
    XmlItems items_;
};

class IXMLPenType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    std::int32_t Number() const;   // 0
    void SetNumber(std::int32_t value) const;
    std::int32_t Color() const;    // -1: the document's own
    void SetColor(std::int32_t value) const;
    double Width() const;          // -1: the document's own
    void SetWidth(double value) const;
};

class IXMLPensType : public XmlCollection<IXMLPenType> {
public:
    explicit IXMLPensType(const XmlNode& node) : XmlCollection(node, QStringLiteral("Pen")) {}
    IXMLPenType Pen(int index) const { return (*this)[index]; }
};

class IXMLPenTableType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    bool Monochrome() const;       // False
    void SetMonochrome(bool value) const;
    std::int32_t Units() const;    // 0
    void SetUnits(std::int32_t value) const;
    double Scale() const;          // 1.0
    void SetScale(double value) const;
    IXMLPensType Pens() const;
};

class IXMLPaperType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    std::int32_t Size() const;          // 0
    void SetSize(std::int32_t value) const;
    QString Format() const;
    void SetFormat(const QString& value) const;
    std::int32_t Orientation() const;   // 1
    void SetOrientation(std::int32_t value) const;
    bool Collate() const;               // False
    void SetCollate(bool value) const;
    std::int32_t Copies() const;        // 1
    void SetCopies(std::int32_t value) const;
};

class IXMLDocumentType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    std::int32_t ScaleDividend() const;        // 1
    void SetScaleDividend(std::int32_t value) const;
    std::int32_t ScaleDivisor() const;         // 2
    void SetScaleDivisor(std::int32_t value) const;
    std::int32_t AlingmentVertical() const;    // 0
    void SetAlingmentVertical(std::int32_t value) const;
    std::int32_t AlingmentHorizontal() const;  // 0
    void SetAlingmentHorizontal(std::int32_t value) const;
    std::int32_t OffsetX() const;
    void SetOffsetX(std::int32_t value) const;
    std::int32_t OffsetY() const;
    void SetOffsetY(std::int32_t value) const;
    bool UsePenTable() const;
    void SetUsePenTable(bool value) const;
    bool FitToPaper() const;
    void SetFitToPaper(bool value) const;
    bool PrintRedlines() const;
    void SetPrintRedlines(bool value) const;
    std::int32_t DrawingUnit() const;          // 0
    void SetDrawingUnit(std::int32_t value) const;
};

class IXMLPrintSettingType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    QString name() const;
    void Setname(const QString& value) const;
    bool ReadOnly() const;
    void SetReadOnly(bool value) const;
    QString Description() const;
    void SetDescription(const QString& value) const;
    QString Printer() const;
    void SetPrinter(const QString& value) const;
    IXMLPaperType Paper() const;
    IXMLDocumentType Document() const;
    IXMLPenTableType PenTable() const;
};

class IXMLPrintSettingsType : public XmlCollection<IXMLPrintSettingType> {
public:
    explicit IXMLPrintSettingsType(const XmlNode& node)
        : XmlCollection(node, QStringLiteral("PrintSetting")) {}
    IXMLPrintSettingType PrintSetting(int index) const { return (*this)[index]; }
    bool ReadOnly() const;
    void SetReadOnly(bool value) const;
};

class IXMLVelmor_Desktop_ConfigurationType : public XmlBinding {
public:
    using XmlBinding::XmlBinding;
    bool ReadOnly() const;
    void SetReadOnly(bool value) const;
    IXMLPrintSettingsType PrintSettings() const;
    IXMLPenTableType ScreenPenTable() const;
    bool UsePenTableOnScreen() const;   // True
    void SetUsePenTableOnScreen(bool value) const;
};

// Activates an inactive document empty and adds the root when there is none.
// EXMLDocError when the root element has another name.
IXMLVelmor_Desktop_ConfigurationType GetPrintConfiguration(XmlDocument& document);

// LoadXmlFile and GetPrintConfiguration. A damaged file sets MissingRootNode and leaves the
// document empty (root only) and without a file name; other errors pass.
void LoadDesktopConfiguration(XmlDocument& document, const QString& fileName, bool& MissingRootNode,
                              IXMLVelmor_Desktop_ConfigurationType& Root);

namespace settingsxml {
// Shared by both schemas (one root name): the root, added when the document has none.
XmlNode BindRoot(XmlDocument& document);
// LoadXmlFile and BindRoot with the recovery from a damaged file described above.
XmlNode LoadRoot(XmlDocument& document, const QString& fileName, bool& MissingRootNode);
}  // namespace settingsxml
