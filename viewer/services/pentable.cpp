/*
 * Keeps pen overrides in memory and moves them between settings XML, another table and an open
 * document. Loading replaces the pen list, and the table owns its pens through unique pointers, so
 * a pointer handed out lasts only until that pen is replaced or removed. Applying a table matches
 * pens by number, whereas the document's own calls address them by position, so each override is
 * looked up first.
 */
#include "viewer/services/pentable.h"

#include "engine/rxdoc_interface.h"

#include <string>

namespace {

struct DocPen {
    int number = 0;
    int style = 0;
    double width = 0;
    std::int32_t color = 0;
};

DocPen penInfo(IRxDocPens& doc, int index)
{
    DocPen p;
    doc.GetPenInfo(index, p.number, p.style, p.width, p.color);
    return p;
}

}  // namespace

// ---- TPen ----

TPen::TPen(std::int32_t Number, std::int32_t Color, double Width)
    : fWidth(Width), fColor(Color), fNumber(Number)
{
}

// fChanged is left to its default, so a copy of an edited pen starts as unchanged.
TPen::TPen(const TPen& p) : fWidth(p.fWidth), fColor(p.fColor), fNumber(p.fNumber) {}

void TPen::SetNumber(std::int32_t value)
{
    // Only a real difference raises the flag; setting the former value back later does not lower
    // it.
    if (value != fNumber) {
        fNumber = value;
        fChanged = true;
    }
}

void TPen::SetWidth(double value)
{
    if (value != fWidth) {
        fWidth = value;
        fChanged = true;
    }
}

void TPen::SetColor(std::int32_t value)
{
    if (value != fColor) {
        fColor = value;
        fChanged = true;
    }
}

// ---- TPenTable ----

void TPenTable::checkIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
}

TPen* TPenTable::Pen(int index) const
{
    checkIndex(index);
    return fPenList[static_cast<std::size_t>(index)].get();
}

void TPenTable::SetPen(int index, std::unique_ptr<TPen> pen)
{
    checkIndex(index);
    fPenList[static_cast<std::size_t>(index)] = std::move(pen);
}

TPen* TPenTable::AddPen(std::int32_t number)
{
    // The scan relies on ascending numbers: with pens 1, 3, 7, adding 5 stops at 7 and inserts
    // before it, adding 3 returns nullptr, and adding 9 runs to the end and appends.
    auto at = fPenList.begin();
    for (; at != fPenList.end(); ++at) {
        if ((*at)->Number() == number)
            return nullptr;
        if ((*at)->Number() > number)
            break;
    }
    return fPenList.insert(at, std::make_unique<TPen>(number, -1, -1.0))->get();
}

void TPenTable::DeletePen(int index)
{
    checkIndex(index);
    fPenList.erase(fPenList.begin() + index);
}

void TPenTable::Clear()
{
    fPenList.clear();
    fMonochrome = false;
    fScale = 1.0;
    fUnits = 0;
}

void TPenTable::append(std::int32_t number, std::int32_t color, double width)
{
    fPenList.push_back(std::make_unique<TPen>(number, color, width));
}

void TPenTable::LoadFrom(const IXMLPenTableType& penTable)
{
    fMonochrome = penTable.Monochrome();
    fScale = penTable.Scale();
    fUnits = penTable.Units();
    LoadPensFrom(penTable);
}

void TPenTable::LoadPensFrom(const IXMLPenTableType& penTable)
{
    fPenList.clear();
    const IXMLPensType pens = penTable.Pens();
    const int n = pens.Count();
    for (int i = 0; i < n; ++i) {
        const IXMLPenType pen = pens.Pen(i);
        const std::int32_t color = pen.Color();
        const double width = pen.Width();
        append(pen.Number(), color, width);
    }
}

void TPenTable::SaveTo(const IXMLPenTableType& penTable) const
{
    penTable.SetMonochrome(fMonochrome);
    penTable.SetScale(fScale);
    penTable.SetUnits(fUnits);
    SavePensTo(penTable);
}

void TPenTable::SavePensTo(const IXMLPenTableType& penTable) const
{
    const IXMLPensType pens = penTable.Pens();
    // Without this, pens already in the element would remain beside the ones added below.
    pens.Clear();
    for (const auto& p : fPenList) {
        const IXMLPenType pen = pens.Add();
        pen.SetNumber(p->Number());
        pen.SetColor(p->Color());
        pen.SetWidth(p->Width());
    }
}

void TPenTable::InitFrom(const TPenTable& pt)
{
    // Clearing the list below would destroy the source when a table is copied onto itself.
    if (&pt == this)
        return;
    fMonochrome = pt.fMonochrome;
    fScale = pt.fScale;
    fUnits = pt.fUnits;
    fPenList.clear();
    for (const auto& p : pt.fPenList)
        fPenList.push_back(std::make_unique<TPen>(*p));
}

void TPenTable::InitFrom(IRxDocPens& doc)
{
    // Monochrome and scale are not taken from the document and keep their present values.
    fUnits = doc.PenTableUnits();
    fPenList.clear();
    const int n = doc.NumPens();
    for (int i = 0; i < n; ++i) {
        const DocPen p = penInfo(doc, i);
        append(p.number, p.color, p.width);
    }
}

void TPenTable::ApplyTo(IRxDocPens& doc) const
{
    doc.SetPenTableUnits(fUnits);
    // In monochrome mode the document keeps widths an earlier table gave the pens not named here.
    if (!fMonochrome)
        doc.RestorePenTable();
    // The document's style is passed back because a table pen has none; width and colour go
    // through as stored, -1 included. A number the document lacks is skipped.
    for (const auto& p : fPenList) {
        const int n = doc.NumPens();
        for (int i = 0; i < n; ++i) {
            if (const DocPen d = penInfo(doc, i); d.number == p->Number()) {
                doc.SetPenTableIndex(i, d.style, p->Width(), p->Color());
                break;
            }
        }
    }
    // Runs last so that black (0) wins over the colours just set, while the widths read back here
    // include the overrides.
    if (fMonochrome) {
        const int n = doc.NumPens();
        for (int i = 0; i < n; ++i) {
            const DocPen d = penInfo(doc, i);
            doc.SetPenTableIndex(i, d.style, d.width, 0);
        }
    }
}
