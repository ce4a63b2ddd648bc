/*
 * Reads and writes single typed registry values and builds the viewer's settings properties on top
 * of that. A property call passes its key, value name and default to TRegister, whose read and
 * write templates open the key and run a small lambda on the open TRegistry object. The properties
 * come in getter and setter pairs generated by macros, apart from two that are read-only. The font
 * classes use the same path with a key fixed at construction. The lambdas depend on the key that
 * read or write has just opened, so they must not be run on their own.
 */
#include "viewer/services/vmregister.h"

#include <string>
#include <type_traits>

namespace {

// TRegistry takes std::string, so keys, value names and string data pass through here on their way
// to it.
std::string utf8(const QString& s)
{
    return s.toStdString();
}

}  // namespace

// One registry object, rooted at the current user, serves all calls on this TRegister. Since
// opening a key changes that object, calls on one TRegister must not overlap, not even the const
// ones.
TRegister::TRegister() : reg_(std::make_unique<TRegistry>(HKEY_CURRENT_USER)) {}

// Shared body of the typed reads. T is deduced from the default, and readValue must return
// something that converts to it; it receives the value name as UTF-8.
template <class T, class Read>
T TRegister::read(const QString& key, const QString& value, T def, Read readValue) const
{
    const std::string name = utf8(value);
    // False means do not create: asking for a setting leaves no empty key behind.
    if (!reg_->OpenKey(utf8(key), false))
        return def;
    // Tested before readValue, so that a missing value yields the default and not an exception.
    if (!reg_->ValueExists(name))
        return def;
    T result = readValue(name);   // a value of another type raises here and leaves the key open
    reg_->CloseKey();
    return result;
}

// Shared body of the typed writes; writeValue takes no arguments because each caller's lambda
// already holds the name and data.
template <class Write>
void TRegister::write(const QString& key, Write writeValue)
{
    // True creates a missing key. If the key cannot be opened the call returns quietly, so callers
    // get no sign that nothing was stored.
    if (!reg_->OpenKey(utf8(key), true))
        return;
    writeValue();
    reg_->CloseKey();
}

// The lambda captures this to reach reg_, and read calls it while the key is open.
bool TRegister::ReadBool(const QString& key, const QString& value, bool def) const
{
    return read(key, value, def, [this](const std::string& n) { return reg_->ReadBool(n); });
}

std::int32_t TRegister::ReadInteger(const QString& key, const QString& value, std::int32_t def) const
{
    return read(key, value, def, [this](const std::string& n) { return reg_->ReadInteger(n); });
}

QString TRegister::ReadString(const QString& key, const QString& value, const QString& def) const
{
    return read(key, value, def,
                [this](const std::string& n) { return QString::fromStdString(reg_->ReadString(n)); });
}

double TRegister::ReadFloat(const QString& key, const QString& value, double def) const
{
    return read(key, value, def, [this](const std::string& n) { return reg_->ReadFloat(n); });
}

// The overloads without a default supply a fixed one: false here, -1 for integers, an empty string
// and -1.0 for floats.
bool TRegister::ReadBool(const QString& key, const QString& value) const
{
    return ReadBool(key, value, false);
}

// A stored -1 and a missing value look the same to the caller; use the overload with a default
// where that matters.
std::int32_t TRegister::ReadInteger(const QString& key, const QString& value) const
{
    return ReadInteger(key, value, -1);
}

QString TRegister::ReadString(const QString& key, const QString& value) const
{
    return ReadString(key, value, QString());
}

double TRegister::ReadFloat(const QString& key, const QString& value) const
{
    return ReadFloat(key, value, -1.0);
}

// Capturing by reference is fine here, because write runs the lambda before it returns.
void TRegister::WriteBool(const QString& key, const QString& value, bool data)
{
    write(key, [&] { reg_->WriteBool(utf8(value), data); });
}

void TRegister::WriteInteger(const QString& key, const QString& value, std::int32_t data)
{
    write(key, [&] { reg_->WriteInteger(utf8(value), data); });
}

// Name and data are both converted to UTF-8, matching the fromStdString in ReadString.
void TRegister::WriteString(const QString& key, const QString& value, const QString& data)
{
    write(key, [&] { reg_->WriteString(utf8(value), utf8(data)); });
}

void TRegister::WriteFloat(const QString& key, const QString& value, double data)
{
    write(key, [&] { reg_->WriteFloat(utf8(value), data); });
}

// ---------------------------------------------------------------------------------------------

TVelmorViewerRegister::TVelmorViewerRegister(QObject* owner)
    : QObject(owner), FReg(std::make_unique<TRegister>())
{
}

TVelmorViewerRegister::~TVelmorViewerRegister() = default;

// One getter and one setter a value: name, key, registry type and the default of a missing value.
#define VM_PROPERTY(Type, Read, Write, Prop, Key, Name, Default)                      \
    Type TVelmorViewerRegister::Prop() const                                          \
    {                                                                                 \
        return FReg->Read(Key, QStringLiteral(Name), Default);                        \
    }                                                                                 \
    void TVelmorViewerRegister::Set##Prop(std::conditional_t<std::is_same_v<Type, QString>, const QString&, Type> v) \
    {                                                                                 \
        FReg->Write(Key, QStringLiteral(Name), v);                                    \
    }
// For example, VM_INT(SnapTolerance, kSettingsKey, "SnapTolerance", 10) defines SnapTolerance(),
// which calls ReadInteger with default 10, and SetSnapTolerance(std::int32_t), which calls
// WriteInteger on the same key and name.
#define VM_INT(Prop, Key, Name, Default) VM_PROPERTY(std::int32_t, ReadInteger, WriteInteger, Prop, Key, Name, Default)
#define VM_BOOL(Prop, Key, Name, Default) VM_PROPERTY(bool, ReadBool, WriteBool, Prop, Key, Name, Default)
// For QString the conditional type in VM_PROPERTY turns the setter's parameter into const
// QString&; the other types are passed by value. This has to agree with the declarations in the
// header.
#define VM_STR(Prop, Key, Name, Default) VM_PROPERTY(QString, ReadString, WriteString, Prop, Key, Name, Default)
#define VM_FLOAT(Prop, Key, Name, Default) VM_PROPERTY(double, ReadFloat, WriteFloat, Prop, Key, Name, Default)

using namespace vmreg;

// These lines define members that the class declares by hand, so a new property needs a matching
// getter and setter declaration in vmregister.h.
VM_INT(BackgroundColor, kBaseKey, "BackgroundColor", -1)
VM_INT(AppWidth, kBaseKey, "AppWidth", -1)
VM_INT(AppHeight, kBaseKey, "AppHeight", -1)
VM_INT(AppLeft, kBaseKey, "AppLeft", -1)
VM_INT(AppTop, kBaseKey, "AppTop", -1)
VM_BOOL(AppMaximized, kBaseKey, "AppMaximized", false)

QString TVelmorViewerRegister::CopyFolder() const
{
    // Written out by hand because the macros would also define a setter, which the class does not
    // declare.
    return FReg->ReadString(kSettingsKey, QStringLiteral("CopyFolder"), QString());
}

bool TVelmorViewerRegister::DoNotCopyFiles() const
{
    // The stored name is "DoNotCopy", shorter than the method's name.
    return FReg->ReadBool(kSettingsKey, QStringLiteral("DoNotCopy"), false);
}

// Property and value names are not always alike: EnableSnap is stored as "SnapEnabled", Marker as
// "Transparancy" and MarkupFileExtension as "FileExtension". The quoted names, odd spellings
// included, are the stored format; changing one makes existing settings read as their defaults.
VM_INT(SnapTolerance, kSettingsKey, "SnapTolerance", 10)
VM_BOOL(EnableSnap, kSettingsKey, "SnapEnabled", false)
VM_INT(SnapToTypes, kSettingsKey, "SnapToTypes", 0)
VM_BOOL(SaveToTafChecked, kSettingsKey, "SaveToTafChecked", false)
VM_BOOL(SaveToLayoutNameChecked, kSettingsKey, "SaveToLayoutnameChecked", false)
VM_INT(ShowResultsInUnit, kSettingsKey, "ShowResultsInUnit", 5)
VM_BOOL(RedliningToolbarVisible, kSettingsKey, "RedliningToolBarVisible", true)

VM_STR(ViewerSettingsCommon, kViewSettingsKey, "Common", QString())
VM_STR(ViewerSettingsLocal, kViewSettingsKey, "Local", QString())

VM_STR(PrintSettingsCommon, kPrintSettingsKey, "Common", QString())
VM_STR(PrintSettingsLocal, kPrintSettingsKey, "Local", QString())
VM_STR(CurrPrinter, kPrintSettingsKey, "CurrentPrinter", QString())
VM_STR(CurrPrintSetting, kPrintSettingsKey, "CurrentPrintSetting", QString())
VM_INT(Orientation, kPrintSettingsKey, "PrintOrientation", 1)
VM_STR(PaperFormat, kPrintSettingsKey, "PrintPaperFormat", QString())
VM_INT(PaperSize, kPrintSettingsKey, "PrintPaperSize", -1)
VM_BOOL(Collate, kPrintSettingsKey, "PrintCollate", false)
VM_BOOL(PrintRedlines, kPrintSettingsKey, "PrintRedlines", false)
VM_INT(FitToPaper, kPrintSettingsKey, "PrintFitToPaper", -1)
VM_INT(DocumentScaleDividend, kPrintSettingsKey, "PrintDocumentScaleDividend", 1)
VM_INT(DocumentScaleDivisor, kPrintSettingsKey, "PrintDocumentScaleDivisor", 2)
VM_INT(DocumentAlignVertical, kPrintSettingsKey, "PrintDocumentAlignVertical", -1)
VM_INT(DocumentAlignHorizontal, kPrintSettingsKey, "PrintDocumentAlignHorizontal", -1)
VM_INT(DocumentOffsetX, kPrintSettingsKey, "PrintDocumentOffsetX", 0)
VM_INT(DocumentOffsetY, kPrintSettingsKey, "PrintDocumentOffsetY", 0)
VM_INT(UsePenTable, kPrintSettingsKey, "PrintUsePenTable", -1)
VM_INT(DrawingUnit, kPrintSettingsKey, "PrintDrawingUnit", 0)
VM_STR(PrintRange, kPrintSettingsKey, "PrintRange", QString())
VM_INT(Copies, kPrintSettingsKey, "PrintCopies", -1)

VM_BOOL(Monochrome, kPenTableKey, "Monochrome", false)
VM_INT(Units, kPenTableKey, "Units", 0)
VM_FLOAT(Scale, kPenTableKey, "Scale", 1.0)

VM_INT(LineWidth, kRedlineSettingsKey, "LineWidth", 5)
VM_INT(FontHeight, kRedlineSettingsKey, "FontHeight", 20)
VM_INT(RubberWidth, kRedlineSettingsKey, "RubberWidth", 10)
VM_INT(Color, kRedlineSettingsKey, "Color", 255)
VM_INT(MarkupLayer, kRedlineSettingsKey, "MarkupLayer", 0)
VM_INT(FontCharset, kRedlineSettingsKey, "FontCharset", 1)
VM_STR(FontName, kRedlineSettingsKey, "FontName", QString())
VM_INT(FontItalic, kRedlineSettingsKey, "FontItalic", 0)
VM_INT(FontPitch, kRedlineSettingsKey, "FontPitch", 0)
VM_INT(FontUnderline, kRedlineSettingsKey, "FontUnderline", 0)
VM_INT(FontWeight, kRedlineSettingsKey, "FontWeight", 10)
VM_INT(Marker, kRedlineSettingsKey, "Transparancy", 0)
VM_INT(MarkupFileType, kRedlineSettingsKey, "MarkupFileType", 0)
VM_INT(MarkupFolderType, kRedlineSettingsKey, "MarkupFolderType", 0)
VM_STR(MarkupFolder, kRedlineSettingsKey, "MarkupFolder", QString())
VM_STR(MarkupFileExtension, kRedlineSettingsKey, "FileExtension", QStringLiteral("XCM"))
VM_STR(Signature, kRedlineSettingsKey, "Signature", QString())
VM_INT(ScreenRelative, kRedlineSettingsKey, "ScreenRelative", 1)

VM_STR(SaveAsSettingsCommon, kSaveAsSettingsKey, "Common", QString())
VM_STR(SaveAsSettingsLocal, kSaveAsSettingsKey, "Local", QString())

#undef VM_FLOAT
#undef VM_STR
#undef VM_BOOL
#undef VM_INT
#undef VM_PROPERTY

// ---------------------------------------------------------------------------------------------

TAutoCadFilterFonts::TAutoCadFilterFonts(const QString& key, QObject* owner)
    : QObject(owner), key_(key), FReg(std::make_unique<TRegister>())
{
}

TAutoCadFilterFonts::~TAutoCadFilterFonts() = default;

// The value names in this class are the same for both filters; key_ alone decides whose settings
// are meant.
QString TAutoCadFilterFonts::FontFolders() const
{
    return FReg->ReadString(key_, QStringLiteral("FontFolders"), QString());
}

void TAutoCadFilterFonts::SetFontFolders(const QString& v)
{
    FReg->WriteString(key_, QStringLiteral("FontFolders"), v);
}

QString TAutoCadFilterFonts::DefaultFont() const
{
    return FReg->ReadString(key_, QStringLiteral("DefaultFont"), QString());
}

void TAutoCadFilterFonts::SetDefaultFont(const QString& v)
{
    FReg->WriteString(key_, QStringLiteral("DefaultFont"), v);
}

bool TAutoCadFilterFonts::UseAutoCADFonts() const
{
    // Stored as "UseAcadFonts", and the setter must use the same name.
    return FReg->ReadBool(key_, QStringLiteral("UseAcadFonts"), false);
}

void TAutoCadFilterFonts::SetUseAutoCADFonts(bool v)
{
    FReg->WriteBool(key_, QStringLiteral("UseAcadFonts"), v);
}

bool TAutoCadFilterFonts::UseDefaultFont() const
{
    return FReg->ReadBool(key_, QStringLiteral("UseDefaultFont"), false);
}

void TAutoCadFilterFonts::SetUseDefaultFont(bool v)
{
    FReg->WriteBool(key_, QStringLiteral("UseDefaultFont"), v);
}

// The two concrete classes differ from their base in nothing but the key they pass.
TAutoCad2004::TAutoCad2004(QObject* owner) : TAutoCadFilterFonts(vmreg::kAutoCad2004Key, owner) {}

TAutoCad::TAutoCad(QObject* owner) : TAutoCadFilterFonts(vmreg::kAutoCadKey, owner) {}
