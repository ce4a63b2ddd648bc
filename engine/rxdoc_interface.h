#pragma once
// The default interface of an engine document, as callers outside the engine see it.
// Strings are wide (QString), colours COLORREF values (0x00BBGGRR), flags 0/1 integers.
// Failures raise EOleException.
#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdint>

#include "platform/win/exceptions.h"

// The pen-table part of a document: all a pen table needs to read and apply itself.
class IRxDocPens {
public:
    virtual ~IRxDocPens() = default;

    // Pen table of a vector document: pens by index 0 .. NumPens()-1.
    virtual int NumPens() = 0;
    virtual void GetPenInfo(int index, int& No, int& Style, double& Width, std::int32_t& Color) = 0;
    virtual void SetPenTableIndex(int index, int Style, double Width, std::int32_t Color) = 0;
    virtual void RestorePenTable() = 0;
    // Unit of pen widths: 0 millimetres, 1 inches.
    virtual int PenTableUnits() = 0;
    virtual void SetPenTableUnits(int units) = 0;
};

class IRxDoc : public IRxDocPens {
public:
    // Tells documents apart even when a freed one's address is taken by a new one.
    std::uint64_t Serial() const { return serial_; }

    // Life. OpenStream takes a QIODevice* (as a QObject*), a QByteArray or a QString path.
    virtual void Open(const QString& FileName) = 0;
    virtual void OpenStream(const QVariant& Stream) = 0;
    virtual void Close() = 0;
    // Format name of a file's content ("" when no reader knows it); Preview 1 with a thumbnail.
    virtual void Check(const QString& FileName, QString& Format, int& Preview) = 0;

    // Identity. type_: 0 none, 1 raster, 2 raster of several pages, 3 vector drawing.
    virtual QString DocumentPath() = 0;
    virtual QString LocalName() = 0;
    virtual int type_() = 0;
    virtual double Width() = 0;
    virtual double Height() = 0;
    virtual int DPI() = 0;   // 0 for a vector document

    // Pages; the count is known once a document is open (never -1), so LoadNextPage finds none.
    virtual int Pages() = 0;
    virtual int ActivePage() = 0;
    virtual void SetActivePage(int page) = 0;
    virtual void LoadNextPage() = 0;
    virtual void GetPageInfo(int index, QString& Name, QString& Compression, int& DPI,
                             double& OriginalScale, double& OriginalTransX, double& OriginalTransY,
                             double& Width, double& Height) = 0;

    // Layouts of a drawing (model space first); a raster document has one.
    virtual int NumLayouts() = 0;
    virtual void GetLayoutInfoIndex(int index, QString& Name, int& Pages, int& CurrentPage) = 0;
    virtual int ActiveLayout() = 0;
    virtual void SetActiveLayout(int layout) = 0;

    // Geometry in document units: raster pixels (Y down), drawing units (Y up).
    virtual void GetMediaExtents(double& MinX, double& MinY, double& MinZ, double& MaxX, double& MaxY,
                                 double& MaxZ) = 0;
    virtual void GetRotatedExtents(double Rotation, double& Width, double& Height) = 0;
    // Scaling: document units per millimetre for a drawing, 1 for a raster.
    virtual void GetScalingInfo(double& Scaling, double& TranslationX, double& TranslationY) = 0;

    // After a draw: conversions and snapping in the coordinates of the last draw's device.
    virtual void ScreenToWorld(double X, double Y, double& WorldX, double& WorldY) = 0;
    virtual void WorldToScreen(double WorldX, double WorldY, double& X, double& Y) = 0;
    // Type_: bit set 1 nearest, 2 endpoint, 4 midpoint, 8 centre, 256 vertex; Tolerance in
    // pixels. ActualSnap is the kind found (0 none); the snap point comes back in screen units.
    virtual void FindSnap(int Type_, int Tolerance, int ScreenX, int ScreenY, int& ActualSnap,
                          double& SnapX, double& SnapY, double& SnapZ) = 0;

    // Layers; State 1 shown, 0 hidden.
    virtual int NumLayers() = 0;
    virtual void GetLayerInfo(int Layer, QString& Name, std::int32_t& Color, int& State) = 0;
    virtual int GetLayerState(int Layer) = 0;
    virtual void SetLayerState(int Layer, int State) = 0;
    virtual void RestoreLayerState() = 0;

private:
    static std::uint64_t nextSerial()
    {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
    std::uint64_t serial_ = nextSerial();
};
