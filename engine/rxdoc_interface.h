#pragma once
// The default interface of an engine document, as callers outside the engine see it.
#include <cstdint>

class IRxDoc {
public:
    virtual ~IRxDoc() = default;

    // Pen table of a vector document: pens by index 0 .. NumPens()-1.
    virtual int NumPens() = 0;
    virtual void GetPenInfo(int index, int& No, int& Style, double& Width, std::int32_t& Color) = 0;
    virtual void SetPenTableIndex(int index, int Style, double Width, std::int32_t Color) = 0;
    virtual void RestorePenTable() = 0;
    virtual int PenTableUnits() = 0;
    virtual void SetPenTableUnits(int units) = 0;
};
