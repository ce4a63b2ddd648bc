#pragma once
// The converter: saves documents as raster files (fitted or at a transform, one or all pages)
// and drawings as vector files, through the engine's save filters (Format is a filter's
// format name).
#include <QString>
#include <cstdint>

class IRxDoc;

class TRxConverter {
public:
    // The active page fitted and centred into Width x Height dots on BackColor.
    void RasterFileFit(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                       int BitsPixel, std::int32_t BackColor, int DPI);
    // Every page into one file (formats of one page: the active page). ScaleX or ScaleY 0 fits
    // each page; otherwise each page is drawn at the transform, as the display would.
    void RasterFileMP(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                      int BitsPixel, std::int32_t BackColor, int DPI, double Rotation, double FileL, double FileT,
                      double ScaleX, double ScaleY);
    // A drawing at its real size.
    void VectorSave(const QString& FileName, IRxDoc* Doc, const QString& Format);
    // A drawing at DPI document units per inch, times Scale, turned by Rotation degrees.
    void VectorSaveTransform(const QString& FileName, IRxDoc* Doc, const QString& Format, double DPI, double Scale,
                             double Rotation);

    int MonoDisplay() const { return mono_; }
    void SetMonoDisplay(int v) { mono_ = v ? 1 : 0; }
    int UsePenTable() const { return usePenTable_; }
    void SetUsePenTable(int v) { usePenTable_ = v ? 1 : 0; }

private:
    int mono_ = 0;
    int usePenTable_ = 0;
};
