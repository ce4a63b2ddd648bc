#pragma once
// The engine document: a file read into a model, plus what the viewer changes on it (active
// page and layout, layer states, pens) and the transform of its last draw.
#include <QTransform>
#include <functional>
#include <memory>

#include "engine/rxdoc_interface.h"

class QObject;

namespace rx {
struct VectorModel;
struct RasterModel;
class RasterPyramid;
struct Pen;
struct Layer;
}  // namespace rx

class TRxDoc : public IRxDoc {
public:
    TRxDoc();
    ~TRxDoc() override;
    TRxDoc(const TRxDoc&) = delete;
    TRxDoc& operator=(const TRxDoc&) = delete;

    // Load progress 0..100; setting Abort ends the open with an error.
    std::function<void(TRxDoc& Sender, int Value, bool& Abort)> OnProgress;
    // A file the document references (an image of a drawing). Action in: 0; out: 4 use the
    // returned File, 3 not found (the reference is left out).
    std::function<void(TRxDoc& Sender, QString& File, int& Action)> OnXRefPath;
    // A font file a text style of a drawing names that is found neither as named nor beside the
    // document; Action as for OnXRefPath. Texts are drawn with the engine's text font either way.
    std::function<void(TRxDoc& Sender, QString& File, int& Action)> OnFontPath;
    // A draw on screen showed a coarser level of the page while the one it needed was decoded,
    // and that one (or one finer than shown) has come: a repaint shows it. Called through the
    // event loop of the thread that made the document.
    std::function<void(TRxDoc& Sender)> OnRefined;

    int NumPens() override;
    void GetPenInfo(int index, int& No, int& Style, double& Width, std::int32_t& Color) override;
    void SetPenTableIndex(int index, int Style, double Width, std::int32_t Color) override;
    void RestorePenTable() override;
    int PenTableUnits() override;
    void SetPenTableUnits(int units) override;

    void Open(const QString& FileName) override;
    void OpenStream(const QVariant& Stream) override;
    void Close() override;
    void Check(const QString& FileName, QString& Format, int& Preview) override;

    QString DocumentPath() override;
    QString LocalName() override;
    int type_() override;
    double Width() override;
    double Height() override;
    int DPI() override;

    int Pages() override;
    int ActivePage() override;
    void SetActivePage(int page) override;
    void LoadNextPage() override;
    void GetPageInfo(int index, QString& Name, QString& Compression, int& DPI, double& OriginalScale,
                     double& OriginalTransX, double& OriginalTransY, double& Width,
                     double& Height) override;

    int NumLayouts() override;
    void GetLayoutInfoIndex(int index, QString& Name, int& Pages, int& CurrentPage) override;
    int ActiveLayout() override;
    void SetActiveLayout(int layout) override;

    void GetMediaExtents(double& MinX, double& MinY, double& MinZ, double& MaxX, double& MaxY,
                         double& MaxZ) override;
    void GetRotatedExtents(double Rotation, double& Width, double& Height) override;
    void GetScalingInfo(double& Scaling, double& TranslationX, double& TranslationY) override;

    void ScreenToWorld(double X, double Y, double& WorldX, double& WorldY) override;
    void WorldToScreen(double WorldX, double WorldY, double& X, double& Y) override;
    void FindSnap(int Type_, int Tolerance, int ScreenX, int ScreenY, int& ActualSnap,
                  double& SnapX, double& SnapY, double& SnapZ) override;

    int NumLayers() override;
    void GetLayerInfo(int Layer, QString& Name, std::int32_t& Color, int& State) override;
    int GetLayerState(int Layer) override;
    void SetLayerState(int Layer, int State) override;
    void RestoreLayerState() override;

    // For the engine's own objects and the markup object.
    bool IsOpen() const;
    bool IsVector() const;
    // World rectangle of the active page (raster: pixels, Y down; vector: units, Y up).
    QRectF WorldExtents() const;
    // World to page frame (origin top-left, Y down, unrotated) of the active page.
    QTransform PageFrame() const;
    // The full world-to-device transform of a draw at these view values.
    QTransform ViewTransform(double rotation, double dspL, double dspT, double fileL, double fileT,
                             double scaleX, double scaleY) const;
    // The transform of the last draw (display, printer or converter); HasDrawn false before.
    bool HasDrawn() const { return drawn_; }
    QTransform LastDrawTransform() const { return last_; }
    void SetLastDrawTransform(const QTransform& t);

    int ActiveLayoutIndex() const { return activeLayout_; }
    int ActivePageIndex() const { return activePage_; }
    const rx::VectorModel* vector() const;
    // The drawing's model, held by work that outlives what the document shows (null: none).
    std::shared_ptr<const rx::VectorModel> vectorModel() const;
    const rx::RasterPyramid* raster() const;
    const std::vector<rx::Pen>& pens() const;
    const std::vector<rx::Layer>& layers() const;
    // Identifies a state that changes what a draw shows (pens, layers, page, layout, the
    // levels of the page decoded so far).
    std::uint64_t RenderStamp() const;

private:
    void requireOpen() const;
    void bump();
    void openData(const QString& path, const QByteArray& data, const QString& nameForKind);
    void loadRasterPage(int page);
    bool progress(int value);
    QString resolveRef(const QString& file);
    const std::vector<rx::Pen>& ownPens() const;
    void checkFont(const QString& file);

    // Carries OnRefined from the decoding thread; goes after the page (whose thread ends first).
    std::unique_ptr<QObject> refined_;
    std::shared_ptr<rx::VectorModel> vector_;
    std::shared_ptr<rx::RasterModel> rasterModel_;
    std::shared_ptr<rx::RasterPyramid> raster_;
    std::vector<rx::Pen> pens_;
    std::vector<rx::Pen> rasterPens_;   // a 1-bit page's one pen, its ink
    std::vector<rx::Layer> layers_;
    QString path_;
    int activePage_ = 0;
    int activeLayout_ = 0;
    int penUnits_ = 0;
    bool drawn_ = false;
    QTransform last_;
    std::uint64_t stamp_ = 0;
};
