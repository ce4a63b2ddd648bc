/*
 * Gives typed access to the desktop configuration XML. The wrapper classes hold a node, not
 * values: a getter reads the node and a setter changes the document in memory, and nothing here
 * writes a file. The Read helpers turn an unusable value into a default, so damaged settings still
 * load. For loading, LoadXmlFile reads the file if needed, BindRoot finds or creates the root
 * element, and LoadRoot joins the two and falls back to an empty document when parsing fails.
 */
#include "viewer/services/desktopconfiguration.h"

#include "platform/ui/locale.h"
#include "platform/win/fileattr.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

QString BoolToText(bool value)
{
    // These spellings go into the file, for elements and attributes alike, and do not follow the
    // user's language.
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool TryStrToFloatEitherSeparator(const QString& text, double& out)
{
    // Works on a trimmed copy; out is written only on success, so a caller's preset value survives
    // a failure.
    QString t = text.trimmed();
    // A locale whose separator is neither (written by FloatToStr) reads as "." here.
    const QChar own = ui::decimalSeparator();
    if (own != '.' && own != ',') {
        const qsizetype i = t.indexOf(own);
        if (i >= 0)
            t[i] = '.';
    }
    const qsizetype dot = t.indexOf('.');
    if (dot >= 0)
        t[dot] = ',';
    if (t.count(',') > 1)
        return false;
    t.replace(',', '.');
    // The C locale expects a dot, so the result does not depend on the user's language.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(t, &ok);
    // Infinity and NaN are refused even where the parser takes them.
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

double StrToFloatEitherSeparator(const QString& text)
{
    // A failure returns -1, which looks the same as a real "-1"; a caller that must tell them
    // apart needs the Try form.
    double v = -1;
    return TryStrToFloatEitherSeparator(text, v) ? v : -1;
}

bool CanWriteFile(const QString& fileName)
{
    // A missing file (or a dangling link) can be created.
    const int attributes = win::FileGetAttr(QFile::encodeName(fileName).toStdString());
    // The attributes are a set of bits, so just the read-only bit is tested and the others do not
    // matter.
    return attributes == -1 || (attributes & win::faReadOnly) == 0;
}

void LoadXmlFile(XmlDocument& document, const QString& fileName)
{
    // A document open on another file is closed first; otherwise the test below would take the old
    // content for the requested file.
    if (document.Active() && document.FileName() != fileName) {
        document.SetActive(false);
        document.SetFileName(QString());
    }
    // A document already active on this file is not read again, so changes made in memory are not
    // lost.
    if (document.Active() || fileName.isEmpty())
        return;
    const QFileInfo info(fileName);
    // A missing or zero-length file is no error: the document stays as it is, and BindRoot then
    // gives it a root.
    if (info.exists() && info.isFile() && info.size() > 0)
        document.LoadFromFile(fileName);
}

namespace settingsxml {

std::int32_t ReadInteger(const XmlNode& parent, const QString& name, std::int32_t def)
{
    // Lookup and conversion both stand inside the try, so a failure in either gives the default
    // and one bad element does not stop the other settings from being read.
    try {
        return VarToInteger(parent.Child(name).NodeValue());
    } catch (const Exception&) {
        return def;
    }
}

bool ReadBool(const XmlNode& parent, const QString& name, bool def)
{
    try {
        return VarToBoolean(parent.Child(name).NodeValue());
    } catch (const Exception&) {
        return def;
    }
}

QString ReadText(const XmlNode& parent, const QString& name)
{
    // A missing value and a failed lookup both read as empty text; the caller cannot tell them
    // from a stored empty string.
    try {
        return parent.Child(name).NodeValue().value_or(QString());
    } catch (const Exception&) {
        return QString();
    }
}

double ReadFloat(const XmlNode& parent, const QString& name, double def)
{
    try {
        const std::optional<QString> v = parent.Child(name).NodeValue();
        double d = 0;
        // Accepts either separator because WriteFloat uses the user's own: a width written as
        // "1,5" still reads as 1.5 under another language. Unreadable text gives false, not an
        // exception, so it reaches the default by the same final return.
        if (v && TryStrToFloatEitherSeparator(*v, d))
            return d;
    } catch (const Exception&) {
    }
    return def;
}

bool ReadBoolAttribute(const XmlNode& node, const QString& name, bool def)
{
    // A missing attribute is tested for directly, an unreadable one is caught below; both give the
    // default.
    const std::optional<QString> v = node.Attribute(name);
    if (!v)
        return def;
    try {
        return StrToBool(*v);
    } catch (const Exception&) {
        return def;
    }
}

void WriteInteger(const XmlNode& parent, const QString& name, std::int32_t value)
{
    parent.Child(name).SetNodeValue(QString::number(value));
}

void WriteBool(const XmlNode& parent, const QString& name, bool value)
{
    parent.Child(name).SetNodeValue(BoolToText(value));
}

void WriteText(const XmlNode& parent, const QString& name, const QString& value)
{
    parent.Child(name).SetNodeValue(value);
}

void WriteFloat(const XmlNode& parent, const QString& name, double value)
{
    // Written with the user's decimal separator, so the text must be read back through ReadFloat
    // and not through a plain dot-only conversion.
    parent.Child(name).SetNodeValue(ui::FloatToStr(value));
}

XmlNode BindRoot(XmlDocument& document)
{
    const QString& rootName = kDesktopConfigurationRoot;
    // The document must be active before it is asked for its root element.
    if (!document.Active())
        document.SetActive(true);
    XmlNode root = document.DocumentElement();
    // An empty document gets the expected root. A root with another name raises an error, so a
    // foreign XML file is not filled with settings.
    if (root.IsNull()) {
        root = document.CreateElement(rootName);
        document.SetDocumentElement(root);
    } else if (root.NodeName() != rootName) {
        throw EXMLDocError("The document element is \"" + root.NodeName().toStdString() +
                           "\", not \"" + rootName.toStdString() + "\"");
    }
    return root;
}

XmlNode LoadRoot(XmlDocument& document, const QString& fileName, bool& MissingRootNode)
{
    try {
        LoadXmlFile(document, fileName);
        return BindRoot(document);
    } catch (const EDOMParseError&) {
        // Set to true here but never to false, so the caller must clear it before the call.
        MissingRootNode = true;
        // The name is dropped before the document is activated again, so the new empty document is
        // no longer tied to the file that failed to parse. A later LoadXmlFile with that name
        // therefore sees a different file and tries to read it again.
        document.SetFileName(QString());
        document.SetActive(false);
        document.SetActive(true);
        return BindRoot(document);
    }
}

}  // namespace settingsxml

using namespace settingsxml;

// ---- pens ----

std::int32_t IXMLPenType::Number() const { return ReadInteger(node_, "Number", 0); }
void IXMLPenType::SetNumber(std::int32_t value) const { WriteInteger(node_, "Number", value); }
// A missing colour or width reads as -1, which can be told from a stored 0.
std::int32_t IXMLPenType::Color() const { return ReadInteger(node_, "Color", -1); }
void IXMLPenType::SetColor(std::int32_t value) const { WriteInteger(node_, "Color", value); }
double IXMLPenType::Width() const { return ReadFloat(node_, "Width", -1); }
void IXMLPenType::SetWidth(double value) const { WriteFloat(node_, "Width", value); }

bool IXMLPenTableType::Monochrome() const { return ReadBool(node_, "Monochrome", false); }
void IXMLPenTableType::SetMonochrome(bool value) const { WriteBool(node_, "Monochrome", value); }
std::int32_t IXMLPenTableType::Units() const { return ReadInteger(node_, "Units", 0); }
void IXMLPenTableType::SetUnits(std::int32_t value) const { WriteInteger(node_, "Units", value); }
double IXMLPenTableType::Scale() const { return ReadFloat(node_, "Scale", 1.0); }
void IXMLPenTableType::SetScale(double value) const { WriteFloat(node_, "Scale", value); }
// The returned list works on the child node, so changes made through it land in this document.
IXMLPensType IXMLPenTableType::Pens() const { return IXMLPensType(node_.Child("Pens")); }

// ---- print settings ----

std::int32_t IXMLPaperType::Size() const { return ReadInteger(node_, "Size", 0); }
void IXMLPaperType::SetSize(std::int32_t value) const { WriteInteger(node_, "Size", value); }
QString IXMLPaperType::Format() const { return ReadText(node_, "Format"); }
void IXMLPaperType::SetFormat(const QString& value) const { WriteText(node_, "Format", value); }
std::int32_t IXMLPaperType::Orientation() const { return ReadInteger(node_, "Orientation", 1); }
void IXMLPaperType::SetOrientation(std::int32_t value) const { WriteInteger(node_, "Orientation", value); }
bool IXMLPaperType::Collate() const { return ReadBool(node_, "Collate", false); }
void IXMLPaperType::SetCollate(bool value) const { WriteBool(node_, "Collate", value); }
// A missing count means one copy, not none.
std::int32_t IXMLPaperType::Copies() const { return ReadInteger(node_, "Copies", 1); }
void IXMLPaperType::SetCopies(std::int32_t value) const { WriteInteger(node_, "Copies", value); }

std::int32_t IXMLDocumentType::ScaleDividend() const { return ReadInteger(node_, "ScaleDividend", 1); }
void IXMLDocumentType::SetScaleDividend(std::int32_t value) const { WriteInteger(node_, "ScaleDividend", value); }
// With both scale elements missing the setting reads as 1 to 2, not 1 to 1. The default must stay
// above 0, since this value is divided by.
std::int32_t IXMLDocumentType::ScaleDivisor() const { return ReadInteger(node_, "ScaleDivisor", 2); }
void IXMLDocumentType::SetScaleDivisor(std::int32_t value) const { WriteInteger(node_, "ScaleDivisor", value); }
// The element name is part of the file format: spelling it differently would make settings already
// saved read as 0.
std::int32_t IXMLDocumentType::AlingmentVertical() const { return ReadInteger(node_, "AlingmentVertical", 0); }
void IXMLDocumentType::SetAlingmentVertical(std::int32_t value) const { WriteInteger(node_, "AlingmentVertical", value); }
std::int32_t IXMLDocumentType::AlingmentHorizontal() const { return ReadInteger(node_, "AlingmentHorizontal", 0); }
void IXMLDocumentType::SetAlingmentHorizontal(std::int32_t value) const { WriteInteger(node_, "AlingmentHorizontal", value); }
std::int32_t IXMLDocumentType::OffsetX() const { return ReadInteger(node_, "OffsetX", 0); }
void IXMLDocumentType::SetOffsetX(std::int32_t value) const { WriteInteger(node_, "OffsetX", value); }
std::int32_t IXMLDocumentType::OffsetY() const { return ReadInteger(node_, "OffsetY", 0); }
void IXMLDocumentType::SetOffsetY(std::int32_t value) const { WriteInteger(node_, "OffsetY", value); }
bool IXMLDocumentType::UsePenTable() const { return ReadBool(node_, "UsePenTable", false); }
void IXMLDocumentType::SetUsePenTable(bool value) const { WriteBool(node_, "UsePenTable", value); }
bool IXMLDocumentType::FitToPaper() const { return ReadBool(node_, "FitToPaper", false); }
void IXMLDocumentType::SetFitToPaper(bool value) const { WriteBool(node_, "FitToPaper", value); }
bool IXMLDocumentType::PrintRedlines() const { return ReadBool(node_, "PrintRedlines", false); }
void IXMLDocumentType::SetPrintRedlines(bool value) const { WriteBool(node_, "PrintRedlines", value); }
std::int32_t IXMLDocumentType::DrawingUnit() const { return ReadInteger(node_, "DrawingUnit", 0); }
void IXMLDocumentType::SetDrawingUnit(std::int32_t value) const { WriteInteger(node_, "DrawingUnit", value); }

// The name is an attribute of the setting's element, not a child element like Description; a
// missing one reads as empty.
QString IXMLPrintSettingType::name() const { return node_.Attribute("name").value_or(QString()); }
void IXMLPrintSettingType::Setname(const QString& value) const { node_.SetAttribute("name", value); }
// A setting without the attribute counts as editable.
bool IXMLPrintSettingType::ReadOnly() const { return ReadBoolAttribute(node_, "ReadOnly", false); }
void IXMLPrintSettingType::SetReadOnly(bool value) const { node_.SetAttribute("ReadOnly", BoolToText(value)); }
QString IXMLPrintSettingType::Description() const { return ReadText(node_, "Description"); }
void IXMLPrintSettingType::SetDescription(const QString& value) const { WriteText(node_, "Description", value); }
QString IXMLPrintSettingType::Printer() const { return ReadText(node_, "Printer"); }
void IXMLPrintSettingType::SetPrinter(const QString& value) const { WriteText(node_, "Printer", value); }
IXMLPaperType IXMLPrintSettingType::Paper() const { return IXMLPaperType(node_.Child("Paper")); }
IXMLDocumentType IXMLPrintSettingType::Document() const { return IXMLDocumentType(node_.Child("Document")); }
IXMLPenTableType IXMLPrintSettingType::PenTable() const { return IXMLPenTableType(node_.Child("PenTable")); }

// The list, each setting and the root carry their own flag. None of the getters looks at the
// others, so a caller that wants the combined answer must ask each level.
bool IXMLPrintSettingsType::ReadOnly() const { return ReadBoolAttribute(Node(), "ReadOnly", false); }
void IXMLPrintSettingsType::SetReadOnly(bool value) const { Node().SetAttribute("ReadOnly", BoolToText(value)); }

bool IXMLVelmor_Desktop_ConfigurationType::ReadOnly() const { return ReadBoolAttribute(node_, "ReadOnly", false); }
void IXMLVelmor_Desktop_ConfigurationType::SetReadOnly(bool value) const { node_.SetAttribute("ReadOnly", BoolToText(value)); }
IXMLPrintSettingsType IXMLVelmor_Desktop_ConfigurationType::PrintSettings() const
{
    return IXMLPrintSettingsType(node_.Child("PrintSettings"));
}
IXMLPenTableType IXMLVelmor_Desktop_ConfigurationType::ScreenPenTable() const
{
    return IXMLPenTableType(node_.Child("ScreenPenTable"));
}
// Defaults to true, unlike UsePenTable of a document, so a configuration without the element has
// the screen pen table switched on.
bool IXMLVelmor_Desktop_ConfigurationType::UsePenTableOnScreen() const { return ReadBool(node_, "UsePenTableOnScreen", true); }
void IXMLVelmor_Desktop_ConfigurationType::SetUsePenTableOnScreen(bool value) const { WriteBool(node_, "UsePenTableOnScreen", value); }

// ---- binding and loading ----

IXMLVelmor_Desktop_ConfigurationType GetPrintConfiguration(XmlDocument& document)
{
    // Binds without naming a file: an inactive document is activated and, if empty, gets a new
    // root. A root with the wrong name raises EXMLDocError.
    return IXMLVelmor_Desktop_ConfigurationType(BindRoot(document));
}

void LoadDesktopConfiguration(XmlDocument& document, const QString& fileName, bool& MissingRootNode,
                              IXMLVelmor_Desktop_ConfigurationType& Root)
{
    // Root is assigned after loading has succeeded, so when an exception gets out the caller's
    // earlier value is unchanged.
    Root = IXMLVelmor_Desktop_ConfigurationType(LoadRoot(document, fileName, MissingRootNode));
}
