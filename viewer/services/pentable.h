#pragma once
// A pen table overrides the pens of a drawing: per pen number the colour and width to use
// instead of the drawing's own (-1 keeps the drawing's), optionally everything in black.
#include "viewer/services/desktopconfiguration.h"

#include <cstdint>
#include <memory>
#include <vector>

class IRxDocPens;

class TPen {
public:
    TPen(std::int32_t Number, std::int32_t Color, double Width);
    TPen(const TPen& p);   // number, colour and width; Changed False
    TPen& operator=(const TPen&) = delete;

    std::int32_t Number() const { return fNumber; }
    void SetNumber(std::int32_t value);
    double Width() const { return fWidth; }
    void SetWidth(double value);
    std::int32_t Color() const { return fColor; }   // COLORREF
    void SetColor(std::int32_t value);
    // Set by the setters when they change a value; the editor clears it.
    bool Changed() const { return fChanged; }
    void SetChanged(bool value) { fChanged = value; }

private:
    double fWidth;
    std::int32_t fColor;
    std::int32_t fNumber;
    bool fChanged = false;
};

class TPenTable {
public:
    TPenTable() = default;
    TPenTable(const TPenTable&) = delete;
    TPenTable& operator=(const TPenTable&) = delete;

    int Count() const { return static_cast<int>(fPenList.size()); }
    // ERangeError outside 0 .. Count()-1.
    TPen* Pen(int index) const;
    void SetPen(int index, std::unique_ptr<TPen> pen);   // replaces (and frees) the old pen

    // Keeps the pens in ascending order of number: the new pen (width and colour -1), or
    // nullptr when a pen with that number exists.
    TPen* AddPen(std::int32_t number);
    void DeletePen(int index);
    // No pens, Monochrome False, Scale 1.0, Units 0.
    void Clear();

    bool Monochrome() const { return fMonochrome; }
    void SetMonochrome(bool value) { fMonochrome = value; }
    double Scale() const { return fScale; }
    void SetScale(double value) { fScale = value; }
    std::int32_t Units() const { return fUnits; }
    void SetUnits(std::int32_t value) { fUnits = value; }

    // The whole table, or only its pens (in file order, neither sorted nor checked).
    void LoadFrom(const IXMLPenTableType& penTable);
    void SaveTo(const IXMLPenTableType& penTable) const;
    void LoadPensFrom(const IXMLPenTableType& penTable);
    void SavePensTo(const IXMLPenTableType& penTable) const;

    void InitFrom(const TPenTable& pt);   // a deep copy
    void InitFrom(IRxDocPens& doc);           // the document's own pens and unit
    // Engine errors pass; the document is then partly changed.
    void ApplyTo(IRxDocPens& doc) const;

private:
    void append(std::int32_t number, std::int32_t color, double width);
    void checkIndex(int index) const;

    std::vector<std::unique_ptr<TPen>> fPenList;
    std::int32_t fUnits = 0;
    double fScale = 1.0;
    bool fMonochrome = false;
};
