/*
 * Declares typed registry access and, above it, property classes for the viewer and for two CAD
 * font filters. TRegister does the opening, converting and defaulting; the property classes each
 * own one and add fixed keys, value names and defaults. The key constants in vmreg are shared by
 * the property classes and the pen-table code. A small bit set of setting locations stands apart
 * from the registry part.
 */
#pragma once
// The viewer's per-user settings in the registry. Nothing is cached: every property access
// opens the key, reads or writes one value and closes it again, so several objects and several
// processes always see the same settings.
#include "platform/win/registry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>

// Declared, not included, since pointers are enough here; code that uses or deletes a table needs
// the full type.
class TPenTable;

// Typed registry access below HKEY_CURRENT_USER. Keys are absolute ("\Software\...").
// A read gives the default when the key or the value is missing; a value of another type raises
// ERegistryException. A write creates the key; when that is impossible nothing is written.
class TRegister {
public:
    TRegister();

    // Without a default argument, a missing value reads as false, -1, an empty string or -1.0, by
    // type.
    bool ReadBool(const QString& key, const QString& value) const;
    std::int32_t ReadInteger(const QString& key, const QString& value) const;
    QString ReadString(const QString& key, const QString& value) const;
    double ReadFloat(const QString& key, const QString& value) const;

    // Here the caller picks the default, which allows a value that cannot occur as a setting.
    bool ReadBool(const QString& key, const QString& value, bool def) const;
    std::int32_t ReadInteger(const QString& key, const QString& value, std::int32_t def) const;
    QString ReadString(const QString& key, const QString& value, const QString& def) const;
    double ReadFloat(const QString& key, const QString& value, double def) const;

    // The writes return nothing, so a key that could not be opened goes unreported; read the value
    // back if that matters.
    void WriteBool(const QString& key, const QString& value, bool data);
    void WriteInteger(const QString& key, const QString& value, std::int32_t data);
    void WriteString(const QString& key, const QString& value, const QString& data);
    void WriteFloat(const QString& key, const QString& value, double data);

    // The registry object underneath, for access beyond single values (pen-table subkeys).
    TRegistry& Registry() const { return *reg_; }

private:
    // Both templates are defined in vmregister.cpp and can be instantiated there alone, which is
    // enough because they are private.
    template <class T, class Read>
    T read(const QString& key, const QString& value, T def, Read readValue) const;
    template <class Write>
    void write(const QString& key, Write writeValue);

    // Owning through a pointer lets const reads open keys on the object, and it makes TRegister
    // non-copyable.
    std::unique_ptr<TRegistry> reg_;
};

// The viewer's keys below HKEY_CURRENT_USER.
namespace vmreg {
// Ends in a backslash so that the subkey names below can be appended directly. It must stay ahead
// of them, as they are built from it during initialization.
inline const QString kBaseKey = QStringLiteral("\\Software\\Kestrin\\Velmor viewer\\");
inline const QString kSettingsKey = kBaseKey + QStringLiteral("Settings");
inline const QString kViewSettingsKey = kBaseKey + QStringLiteral("ViewSettings");
inline const QString kPrintSettingsKey = kBaseKey + QStringLiteral("PrintSettings");
// The pens lie one level deeper, in a numbered subkey each, while the table's general values are
// stored in this key itself.
inline const QString kPenTableKey = kBaseKey + QStringLiteral("PrintSettings\\Pentable");
inline const QString kRedlineSettingsKey = kBaseKey + QStringLiteral("RedlineSettings");
inline const QString kSaveAsSettingsKey = kBaseKey + QStringLiteral("SaveAsSettings");
inline const QString kAutoCad2004Key = QStringLiteral("\\Software\\Vevidare\\RxFilters\\RxFilterACAD");
inline const QString kAutoCadKey = QStringLiteral("\\Software\\Vevidare\\RxFilters\\RxFilterAutoCAD");
}  // namespace vmreg

// Where a settings file lives: none, per user, shared, per project.
enum ESettingLocation { slNone, slLocal, slCommon, slProject };

// A set of ESettingLocation values, held as one bit per location. For example, {slLocal,
// slProject} sets bits 1 and 3, so bits_ is 2 + 8 = 10.
class ESettingLocations {
public:
    constexpr ESettingLocations() = default;
    // Duplicates in the list do no harm, as setting a bit twice changes nothing.
    constexpr ESettingLocations(std::initializer_list<ESettingLocation> locations)
    {
        for (ESettingLocation l : locations)
            Include(l);
    }
    // slNone is an ordinary member with bit 0, not the empty set: after Include(slNone), Empty()
    // is false.
    constexpr bool Contains(ESettingLocation l) const { return bits_ & bit(l); }
    constexpr void Include(ESettingLocation l) { bits_ |= bit(l); }
    // The complement is computed as an int and cut back to eight bits. Excluding slLocal from 10
    // gives 10 & 0xFD = 8, which leaves slProject.
    constexpr void Exclude(ESettingLocation l) { bits_ &= static_cast<std::uint8_t>(~bit(l)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const ESettingLocations&) const = default;

private:
    // The enumerator's value is the shift, so bits_ has room for values 0 to 7; a larger one needs
    // a wider type.
    static constexpr std::uint8_t bit(ESettingLocation l) { return static_cast<std::uint8_t>(1u << l); }
    std::uint8_t bits_ = 0;
};

// The viewer's settings as properties. The class declares no change signal, so code that holds on
// to a value has to read it again to notice a change.
class TVelmorViewerRegister : public QObject {
    Q_OBJECT
public:
    // With an owner, Qt's parent rule deletes the object; without one, the caller must.
    explicit TVelmorViewerRegister(QObject* owner = nullptr);
    ~TVelmorViewerRegister() override;

    // Base key
    std::int32_t BackgroundColor() const;
    void SetBackgroundColor(std::int32_t v);
    // Size and position read as -1 until they are first stored, so check for that before using
    // them as geometry.
    std::int32_t AppWidth() const;
    void SetAppWidth(std::int32_t v);
    std::int32_t AppHeight() const;
    void SetAppHeight(std::int32_t v);
    std::int32_t AppLeft() const;
    void SetAppLeft(std::int32_t v);
    std::int32_t AppTop() const;
    void SetAppTop(std::int32_t v);
    bool AppMaximized() const;
    void SetAppMaximized(bool v);

    // Settings (nothing in the viewer writes the first two)
    QString CopyFolder() const;
    bool DoNotCopyFiles() const;
    // Reads as 10 when nothing is stored.
    std::int32_t SnapTolerance() const;
    void SetSnapTolerance(std::int32_t v);
    bool EnableSnap() const;
    void SetEnableSnap(bool v);
    std::int32_t SnapToTypes() const;
    void SetSnapToTypes(std::int32_t v);
    bool SaveToTafChecked() const;
    void SetSaveToTafChecked(bool v);
    bool SaveToLayoutNameChecked() const;
    void SetSaveToLayoutNameChecked(bool v);
    // Reads as 5 when nothing is stored.
    std::int32_t ShowResultsInUnit() const;
    void SetShowResultsInUnit(std::int32_t v);
    // Unlike the other boolean properties here, this one is true when nothing is stored.
    bool RedliningToolbarVisible() const;
    void SetRedliningToolbarVisible(bool v);

    // ViewSettings
    QString ViewerSettingsCommon() const;
    void SetViewerSettingsCommon(const QString& v);
    QString ViewerSettingsLocal() const;
    void SetViewerSettingsLocal(const QString& v);

    // PrintSettings
    QString PrintSettingsCommon() const;
    void SetPrintSettingsCommon(const QString& v);
    QString PrintSettingsLocal() const;
    void SetPrintSettingsLocal(const QString& v);
    QString CurrPrinter() const;
    void SetCurrPrinter(const QString& v);
    QString CurrPrintSetting() const;
    void SetCurrPrintSetting(const QString& v);
    std::int32_t Orientation() const;
    void SetOrientation(std::int32_t v);
    QString PaperFormat() const;
    void SetPaperFormat(const QString& v);
    std::int32_t PaperSize() const;
    void SetPaperSize(std::int32_t v);
    bool Collate() const;
    void SetCollate(bool v);
    bool PrintRedlines() const;
    void SetPrintRedlines(bool v);
    std::int32_t FitToPaper() const;
    void SetFitToPaper(std::int32_t v);
    // With nothing stored, dividend and divisor read as 1 and 2. They are separate values, so a
    // change of scale takes two writes.
    std::int32_t DocumentScaleDividend() const;
    void SetDocumentScaleDividend(std::int32_t v);
    std::int32_t DocumentScaleDivisor() const;
    void SetDocumentScaleDivisor(std::int32_t v);
    std::int32_t DocumentAlignVertical() const;
    void SetDocumentAlignVertical(std::int32_t v);
    std::int32_t DocumentAlignHorizontal() const;
    void SetDocumentAlignHorizontal(std::int32_t v);
    std::int32_t DocumentOffsetX() const;
    void SetDocumentOffsetX(std::int32_t v);
    std::int32_t DocumentOffsetY() const;
    void SetDocumentOffsetY(std::int32_t v);
    // An integer and not a bool: a missing value reads as -1, which differs from a stored 0 or 1.
    std::int32_t UsePenTable() const;
    void SetUsePenTable(std::int32_t v);
    std::int32_t DrawingUnit() const;
    void SetDrawingUnit(std::int32_t v);
    QString PrintRange() const;
    void SetPrintRange(const QString& v);
    std::int32_t Copies() const;
    void SetCopies(std::int32_t v);

    // PrintSettings\Pentable
    bool Monochrome() const;
    // Monochrome, Units and Scale are also written by SetPenTable and filled into the table by
    // PenTable, so a change here shows in the next table read.
    void SetMonochrome(bool v);
    std::int32_t Units() const;
    void SetUnits(std::int32_t v);
    double Scale() const;
    void SetScale(double v);
    // A new table owned by the caller, nullptr when none is stored. Writing replaces the stored
    // table; nullptr deletes it. Implemented beside the pen table.
    TPenTable* PenTable() const;
    // The old pens' subkeys are removed before the new ones are written; otherwise pens absent
    // from the new table would come back on the next read.
    void SetPenTable(const TPenTable* table);

    // RedlineSettings
    std::int32_t LineWidth() const;
    void SetLineWidth(std::int32_t v);
    std::int32_t FontHeight() const;
    void SetFontHeight(std::int32_t v);
    std::int32_t RubberWidth() const;
    void SetRubberWidth(std::int32_t v);
    std::int32_t Color() const;
    void SetColor(std::int32_t v);
    std::int32_t MarkupLayer() const;
    void SetMarkupLayer(std::int32_t v);
    std::int32_t FontCharset() const;
    void SetFontCharset(std::int32_t v);
    QString FontName() const;
    void SetFontName(const QString& v);
    // Italic and underline are stored as integers, with 0 for a missing value.
    std::int32_t FontItalic() const;
    void SetFontItalic(std::int32_t v);
    std::int32_t FontPitch() const;
    void SetFontPitch(std::int32_t v);
    std::int32_t FontUnderline() const;
    void SetFontUnderline(std::int32_t v);
    std::int32_t FontWeight() const;
    void SetFontWeight(std::int32_t v);
    // Stored under the name "Transparancy"; that spelling is part of the stored data.
    std::int32_t Marker() const;
    void SetMarker(std::int32_t v);
    std::int32_t MarkupFileType() const;
    void SetMarkupFileType(std::int32_t v);
    std::int32_t MarkupFolderType() const;
    void SetMarkupFolderType(std::int32_t v);
    QString MarkupFolder() const;
    void SetMarkupFolder(const QString& v);
    // Reads as "XCM", without a dot, when nothing is stored.
    QString MarkupFileExtension() const;
    void SetMarkupFileExtension(const QString& v);
    QString Signature() const;
    void SetSignature(const QString& v);
    std::int32_t ScreenRelative() const;
    void SetScreenRelative(std::int32_t v);

    // SaveAsSettings
    QString SaveAsSettingsCommon() const;
    void SetSaveAsSettingsCommon(const QString& v);
    QString SaveAsSettingsLocal() const;
    void SetSaveAsSettingsLocal(const QString& v);

private:
    // A registry object of its own, so a key opened here does not disturb other settings objects.
    std::unique_ptr<TRegister> FReg;
};

// The font settings of one of the engine's CAD filters.
class TAutoCadFilterFonts : public QObject {
    Q_OBJECT
public:
    ~TAutoCadFilterFonts() override;

    QString FontFolders() const;
    void SetFontFolders(const QString& v);
    QString DefaultFont() const;
    void SetDefaultFont(const QString& v);
    // Stored as "UseAcadFonts"; false when missing.
    bool UseAutoCADFonts() const;
    void SetUseAutoCADFonts(bool v);
    bool UseDefaultFont() const;
    void SetUseDefaultFont(bool v);

protected:
    // Protected, so that the key is chosen by a derived class and not by the users of the
    // settings.
    TAutoCadFilterFonts(const QString& key, QObject* owner);

private:
    // Set at construction and not changed afterwards; the getters and setters all work on it.
    QString key_;
    std::unique_ptr<TRegister> FReg;
};

// The filter for newer drawings ("RxFilterACAD").
class TAutoCad2004 : public TAutoCadFilterFonts {
    Q_OBJECT
public:
    explicit TAutoCad2004(QObject* owner = nullptr);
};

// The older filter ("RxFilterAutoCAD").
class TAutoCad : public TAutoCadFilterFonts {
    Q_OBJECT
public:
    explicit TAutoCad(QObject* owner = nullptr);
};
