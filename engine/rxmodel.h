#pragma once
// The engine's inside: what the readers make of a file, and the caches the renderer keeps.
// A model is immutable once read, except for the lazily built raster levels.
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/colorref.h"
#include "platform/win/exceptions.h"

namespace rx {

using ui::COLORREF;

[[noreturn]] void fail(const QString& message);

// Limits that keep a hostile file from taking the machine.
// Reading a drawing holds a view of each group: about three times the file in memory.
inline constexpr qint64 kMaxVectorFileBytes = qint64(512) << 20;
inline constexpr std::size_t kMaxPrimitives = 4'000'000;
inline constexpr std::size_t kMaxPoints = 32'000'000;
inline constexpr int kMaxInsertDepth = 32;
// Decoded raster pages: an A0 colour scan at 400 dpi takes about 1 GB.
inline constexpr qint64 kMaxImageBytes = qint64(2) << 30;

// Progress 0..100; returns true to abort.
using ProgressFn = std::function<bool(int)>;

struct Pen {
    int no = 0;
    int style = 0;
    double widthMm = 0.25;
    COLORREF color = 0;
};

struct Layer {
    QString name;
    COLORREF color = 0;
    int state = 1;
    bool frozen = false;   // left out of the extents as well
};

// One drawable element in world coordinates.
struct Prim {
    enum Type : std::uint8_t { Polyline, Polygon, Circle, Arc, Text, Point, Image };
    enum Flag : std::uint8_t {
        Segments = 1,     // polyline: the points are pairs of separate segments
        Background = 2,   // polygon: filled in the background colour (a wipeout)
        Winding = 4,      // polygon: rings filled by the non-zero rule (wide lines), else odd-even
        Infinite = 8,     // polyline: a line through point 0 along point 1 - point 0, both ways
        Ray = 16,         // with Infinite: from point 0 only
    };
    Type type = Polyline;
    bool closed = false;
    std::uint8_t flags = 0;
    int pen = 0;      // index into the document's pens
    int layer = -1;   // -1: no layer
    int clip = -1;    // index of the layout's clip outline (a viewport), -1: none
    std::uint32_t first = 0, count = 0;   // points (polyline, polygon, point)
    std::uint32_t ring0 = 0, rings = 0;   // polygon: its ring sizes in the layout's ringSizes; 0: one ring
    double cx = 0, cy = 0, r = 0, a0 = 0, a1 = 0;   // circle/arc (degrees, counter-clockwise)
    std::uint32_t extra = 0;   // index of the text or image
    QRectF box;
};

struct TextItem {
    QString text;          // lines separated by newlines
    double height = 1;     // cap height
    double angle = 0;      // degrees, counter-clockwise
    int hAlign = 0;        // 0 left, 1 centre, 2 right of the anchor
    int vAlign = 0;        // 0 baseline, 1 bottom, 2 middle, 3 top at the anchor
    double widthFactor = 1;   // horizontal stretch of the glyphs
    double lineSpacing = 0;   // baseline to baseline of several lines
    bool underline = false;
};

// Measures of drawing texts, in world units of a text of cap height 1: the reader sizes and wraps
// texts with them and the renderer places their lines with them, so extents match the ink.
class TextMeasure {
public:
    TextMeasure();   // in the engine's text font
    explicit TextMeasure(const QString& family);   // empty: the default font
    const QFont& font() const { return font_; }
    double advance(const QString& line) const;   // width of a line
    double descent() const { return descent_; }
    double emPerCap() const { return emPerCap_; }
    // The glyphs of a line when they are its characters' own in the font: no joining script,
    // mark, control or missing character, and no pair of characters that shaping changes (a
    // ligature). Such a line is drawn from the glyphs without being shaped; empty: as text.
    QList<quint32> glyphs(const QString& line) const;

private:
    QFont font_;
    std::shared_ptr<QFontMetricsF> metrics_;
    std::shared_ptr<std::array<float, 0x250>> latin_;   // advances of the Latin letters, filled at need
    std::shared_ptr<QRawFont> raw_;
    std::shared_ptr<QHash<quint32, bool>> plainPairs_;   // character pairs shaped as they stand
    bool plainPair(QChar a, QChar b) const;
    double unit_ = 1, descent_ = 0.3, emPerCap_ = 1.4;
};

struct TextLine {
    QString text;
    QPointF origin;   // baseline start in the text's frame (x along the text, y up), world units
    double width = 0;
};
// The lines of a text placed about its anchor by its alignment, and the box they fill.
std::vector<TextLine> layoutText(const TextItem& t, const TextMeasure& m, QRectF* box = nullptr);

struct ImageItem {
    QImage image;
    QTransform pixelToWorld;   // image pixel (x right, y down) to world
};

// The cell of an offset on a grid axis of `cells` cells, clamped to the grid.
int cellOf(double offset, double cellSize, int cells);

// Uniform grid over the page: a query costs the cells and elements it meets.
class GridIndex {
public:
    void build(const std::vector<Prim>& prims, const QRectF& extents);
    // Calls fn for each element whose box meets r, every element once.
    void query(const QRectF& r, const std::function<void(std::uint32_t)>& fn) const;

private:
    QRectF area_;
    int cols_ = 0, rows_ = 0;
    double cw_ = 1, ch_ = 1;
    std::vector<std::uint32_t> start_;   // cell -> first entry (CSR)
    std::vector<std::uint32_t> items_;
    std::vector<std::uint32_t> big_;     // elements that span many cells
    mutable std::vector<std::uint32_t> stamp_;
    mutable std::uint32_t epoch_ = 0;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

struct VectorLayout {
    QString name;
    std::vector<Prim> prims;
    std::vector<QPointF> pts;
    std::vector<std::uint32_t> ringSizes;
    std::vector<TextItem> texts;
    std::vector<ImageItem> images;
    std::vector<QPolygonF> clips;   // world outlines the elements with a clip are drawn inside
    QRectF extents;   // world, Y up
    GridIndex index;
    bool endless = false;   // some element is an endless line (drawn to the view's edges)
    // Extents (without frozen layers and infinite lines) and index.
    void finish(const std::vector<Layer>& layers = {});
};

struct VectorModel {
    std::vector<VectorLayout> layouts;
    std::vector<Pen> pens;
    std::vector<Layer> layers;
    double unitsPerMm = 1;
    QString format;
    std::vector<QString> skipped;   // what a damaged file lost while it was read (the first few)
};

// A decoded raster page with its reduced levels, built on first use.
class RasterPyramid {
public:
    // Ink keeps the dark (for 1 bit: the ink colour), Light the bright pixels of each block.
    enum class Reduce { Sample, Ink, Average, Light };
    // Asked between rows of a long decode: false stops it.
    using Continue = std::function<bool()>;
    // The page decoded at 1/2^k (k from 1 to kReducedLevels), when its decoder does that
    // faster than reducing the page; a null image when it cannot.
    using Reduced = std::function<QImage(int k, const Continue& more)>;
    static constexpr int kReducedLevels = 3;
    explicit RasterPyramid(QImage base, Reduced reduced = {});
    // A large page decoded by a thread of its own while `coarse`, the page at 1/2^kReducedLevels,
    // serves the first paints; the thread also decodes the reduced levels views ask for, those
    // first. size and format are the header's.
    RasterPyramid(QSize size, QImage::Format format, QImage coarse, std::function<QImage(const Continue&)> decode,
                  Reduced reduced);
    ~RasterPyramid();
    RasterPyramid(const RasterPyramid&) = delete;
    RasterPyramid& operator=(const RasterPyramid&) = delete;
    // The full page, once decoded (it waits for a background decode; an error of that raises).
    const QImage& base() const;
    QSize size() const { return size_; }
    bool isMono() const { return mono_; }
    // Called on the decoding thread when a level arrives after a view stood in for it.
    void setOnReady(std::function<void()> ready);
    // A view stood in for a level that has not come yet.
    bool standingIn() const;
    // Changes each time the decoding thread adds a level.
    std::uint64_t generation() const { return generation_.load(); }
    // The part `visible` (base pixels) of the page at `scale` device pixels a base pixel, as
    // colour pixels near the device's resolution: Sample picks pixels, Average mixes them,
    // Ink keeps the darkest and Light the brightest of each device pixel. A 1-bit page draws
    // its ink in `ink`. imageToBase places the result on the page. With standIn, a level still
    // being decoded is not waited for: the finest coarser one that is there stands in for it
    // (standIn in the result) and setOnReady's call follows when a finer one has come.
    struct View {
        QImage image;
        QTransform imageToBase;
        bool standIn = false;
    };
    View view(const QRectF& visible, double scale, Reduce how, QRgb ink, bool standIn = false) const;
    // A page drawn straight on the device's pixel grid, toDevice a scale and a move (no turn)
    // from page to device pixels: the device pixels whose centres fall on the page, and the
    // pixels `area` of them written into a 32-bit image from `at`. Each is the pixel under its
    // centre (Sample, a 1-bit page's Light, and any method where the page is enlarged on both
    // axes), else the darkest (Ink), brightest (Light) or mean (Average) of the block it covers,
    // read from the finest level whose pixels are not larger than the device's; a colour page
    // samples that level too. A pixel depends on its own place only, so a view drawn band by
    // band equals the view drawn whole. standIn as for view.
    QRect onDevice(const QTransform& toDevice) const;
    void drawOnDevice(const QTransform& toDevice, const QRect& area, Reduce how, QRgb ink, QImage& into, QPoint at,
                      bool standIn = false) const;
    // Whether the page covers what is under it (it has no alpha channel).
    bool isOpaque() const { return format_ != QImage::Format_ARGB32_Premultiplied; }

private:
    using Lock = std::unique_lock<std::mutex>;
    // Level k is about 1/2^k of the base in each direction.
    int maxLevel() const;
    QSize levelSize(int k) const;
    const QImage& level(int k, Reduce how) const;
    const QImage& levelLocked(int k, Reduce how, Lock& lock) const;
    const QImage& baseLocked(Lock& lock) const;
    bool decodedLocked(int k, Reduce how) const;
    int standInLocked(int k, Reduce& how) const;
    bool serving(int& k, Reduce& how, bool standIn) const;
    std::array<QRgb, 256> greyColours(QRgb ink) const;
    void work(std::function<QImage(const Continue&)> decode);
    void decodeWanted(const Continue& more);
    void arrived(Lock& lock);
    void atPlaces(const QImage& lev, std::vector<int> xs, const std::vector<int>& ys, bool sampled, Reduce how, QRgb ink,
                  uchar* to, qsizetype stride) const;

    bool mono_ = false;
    bool inkIsOne_ = true;
    mutable QImage base_;
    Reduced reduced_;
    QSize size_;
    QImage::Format format_;
    const bool background_ = false;   // decoded by a thread of its own
    mutable bool baseReady_ = false;
    mutable QString baseError_;
    mutable std::vector<QImage> levels_[4];   // by Reduce, level k at k - 1
    mutable std::mutex mutex_;
    // The decoding thread and what it shares (under mutex_).
    mutable std::condition_variable changed_;
    mutable int wanted_ = -1;          // the level a view or a wait asked for
    mutable bool stoodIn_ = false;     // a view stood in since the last level arrived
    bool failed_[kReducedLevels] = {};   // a reduced decode that gave nothing: reduced from the base
    bool stop_ = false;
    std::function<void()> onReady_;
    std::atomic<std::uint64_t> generation_{0};
    std::thread thread_;
};

struct RasterPageInfo {
    int width = 0, height = 0;
    int dpi = 0;
    QString compression;
    // The least a file holding this page can be: its pixels at the most its coding packs into
    // a byte. A smaller file is damaged or cut short, and is refused before the page is decoded.
    qint64 leastFileBytes = 0;
};

struct RasterModel {
    QString format;      // reader format ("png", "tiff", ...)
    QByteArray data;     // the file's bytes when opened from a stream
    QString path;        // else the file
    std::vector<RasterPageInfo> pages;   // all known at open
};

// Readers. They fail with EOleException on anything they cannot read.
QString sniffFormat(const QByteArray& head, const QString& fileName);
struct DxfHooks {
    // A referenced file (image or drawing) to its path; empty: not found, left out.
    std::function<QString(const QString&)> resolveRef;
    // Called once with each font file a text style names (the document asks for a missing one).
    std::function<void(const QString&)> checkFont;
    int depth = 0;   // of external references being read
};
std::shared_ptr<VectorModel> readDxf(const QByteArray& data, const ProgressFn& progress, const DxfHooks& hooks);
std::shared_ptr<VectorModel> readHpgl(const QByteArray& data, const ProgressFn& progress);
std::shared_ptr<RasterModel> readRasterInfo(const QString& path, const QByteArray& data,
                                            const QString& format);
// Decodes a page; the result is never null (a failure raises).
std::shared_ptr<RasterPyramid> decodeRasterPage(const RasterModel& model, int page);

// Hatch lines of an area (rings filled odd-even), family by family, as segment pairs.
class HatchLines {
public:
    explicit HatchLines(const std::vector<std::vector<QPointF>>& rings);
    // Lines at `angle` (radians) through base + offset * k for every whole k, dashed by `dashes`
    // (lengths along the line: a dash, a gap when negative, a dot when 0; none: solid). False
    // when the lines of all families so far are too many to draw one by one.
    bool family(QPointF base, double angle, QPointF offset, const std::vector<double>& dashes,
                std::vector<QPointF>& out);

private:
    const std::vector<std::vector<QPointF>>& rings_;
    QRectF box_;
    std::size_t lines_ = 0;
    std::vector<double> cuts_;
};

// Bounding box of points; QRectF::united would drop the empty boxes of lines and dots.
QRectF boundsOf(const QPointF* pts, std::size_t n);
QRectF unite(const QRectF& a, const QRectF& b);

// ACI colour table.
COLORREF aciColor(int aci);

// How many threads one paint may draw on, the caller's included: at most four, and no more than
// the machine has cores.
int paintThreads();

}  // namespace rx
