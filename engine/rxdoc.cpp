/*
 * Opening a document sniffs its format and fills either a vector model or a raster model with one
 * decoded page; which of the two is set decides the branch later queries take. Pens and layers are
 * working copies, so the viewer's changes leave the model as read and can be undone from it.
 * Changes to what a draw shows end in a new stamp, by which a display cache tells that its picture
 * is stale. A draw hands its transform back, and the screen and snap conversions refuse to work
 * until that has happened for the page or layout now active.
 */
#include "engine/rxdoc.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/rxmodel.h"
#include "engine/rxrender.h"
#include "engine/rxsnap.h"

using namespace rx;

// The QObject is created here so that it belongs to the constructing thread, whose event loop then
// delivers the queued OnRefined calls.
TRxDoc::TRxDoc() : refined_(std::make_unique<QObject>()) { bump(); }

void TRxDoc::bump()
{
    // Unique across documents, so a cache never mistakes one document for another.
    static std::atomic<std::uint64_t> counter{0};
    // The counter is atomic because documents on different threads share it. Incrementing first
    // makes the first stamp 1, so the 0 a cache starts with matches no document.
    stamp_ = ++counter;
}
// Defined here because the unique_ptr needs the full QObject type to delete it, and the header
// only declares it.
TRxDoc::~TRxDoc() = default;

// With stamp 5 and generation 2 the result is 2 * 2^40 + 5, so the picture counts as changed when
// a level arrives although nobody called bump().
std::uint64_t TRxDoc::RenderStamp() const
{
    // Stamps count up one at a time from 1: the page's levels go into the high bits.
    return raster_ ? stamp_ ^ (raster_->generation() << 40) : stamp_;
}

namespace {

QByteArray readFileLimited(const QString& path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not open %1: %2").arg(path, f.errorString()));
    // Checked before readAll(), so an oversized file is refused without taking its memory.
    if (f.size() > limit)
        fail(QStringLiteral("The file %1 is too large.").arg(path));
    QByteArray data = f.readAll();
    // readAll() returns what it got and signals no error itself; comparing sizes is what catches a
    // read that broke off.
    if (data.size() != f.size())
        fail(QStringLiteral("Could not read %1.").arg(path));
    return data;
}

// Returns at most 512 bytes, fewer for a shorter file. openData() cuts data in memory to the same
// length, so both routes sniff alike.
QByteArray readHead(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not open %1: %2").arg(path, f.errorString()));
    return f.read(512);
}

// The formats Open() leaves on disk for the raster reader. A raster format missing from this list
// would be read whole into memory first and fall under the vector size limit.
bool isRasterFormat(const QString& f) { return f == "PNG" || f == "JPEG" || f == "BMP" || f == "GIF" || f == "TIFF"; }

}  // namespace

void TRxDoc::requireOpen() const
{
    if (!IsOpen())
        fail(QStringLiteral("No document is open."));
}

bool TRxDoc::IsOpen() const { return vector_ || raster_; }
bool TRxDoc::IsVector() const { return bool(vector_); }
const VectorModel* TRxDoc::vector() const { return vector_.get(); }
std::shared_ptr<const VectorModel> TRxDoc::vectorModel() const { return vector_; }
const RasterPyramid* TRxDoc::raster() const { return raster_.get(); }
const std::vector<Pen>& TRxDoc::pens() const { return pens_; }
const std::vector<Layer>& TRxDoc::layers() const { return layers_; }

// Returns true when the handler asks to stop. Without a handler loading goes on.
bool TRxDoc::progress(int value)
{
    bool abort = false;
    if (OnProgress)
        OnProgress(*this, value, abort);
    return abort;
}

// An empty result means the reference is left out. A name the handler changed counts only with
// action 4; with another action the original name is used.
QString TRxDoc::resolveRef(const QString& file)
{
    QString f = file;
    int action = 0;
    if (OnXRefPath)
        OnXRefPath(*this, f, action);
    if (action == 3)
        return QString();
    if (action == 4)
        return f;
    // Unanswered: a relative name is taken beside the document.
    QFileInfo fi(file);
    // A document from a stream has no path, so its relative names are passed on unchanged.
    // Otherwise "logo.png" named in "/plans/a.dxf" becomes "/plans/logo.png".
    if (fi.isRelative() && !path_.isEmpty())
        return QFileInfo(path_).dir().filePath(file);
    return file;
}

// Only a notification: whatever the handler puts into the name or the action is dropped. In a
// document from a stream, a relative font name counts as not found.
void TRxDoc::checkFont(const QString& file)
{
    const QFileInfo fi(file);
    const bool found = fi.isAbsolute() ? fi.exists()
                                       : !path_.isEmpty() && QFileInfo::exists(QFileInfo(path_).dir().filePath(file));
    if (found || !OnFontPath)
        return;
    QString f = file;
    int action = 0;
    OnFontPath(*this, f, action);
}

void TRxDoc::Open(const QString& FileName)
{
    // Closing comes first, so a file that cannot be opened still leaves the document closed.
    Close();
    const QString kind = sniffFormat(readHead(FileName), FileName);
    // Empty data tells openData() to work from the path. Other kinds are loaded whole, since their
    // readers take bytes.
    if (isRasterFormat(kind))
        openData(FileName, QByteArray(), FileName);
    else
        openData(FileName, readFileLimited(FileName, kMaxVectorFileBytes), FileName);
}

// Takes a file name, a byte array or a QIODevice. A device already open is read from its current
// position, and one opened here is not closed again.
void TRxDoc::OpenStream(const QVariant& Stream)
{
    if (Stream.typeId() == QMetaType::QString) {
        Open(Stream.toString());
        return;
    }
    QByteArray data;
    if (Stream.typeId() == QMetaType::QByteArray) {
        data = Stream.toByteArray();
    } else if (auto* dev = qobject_cast<QIODevice*>(Stream.value<QObject*>())) {
        if (!dev->isOpen() && !dev->open(QIODevice::ReadOnly))
            fail(QStringLiteral("The stream cannot be read."));
        // A sequential device cannot tell its full size, so for it the limit is enforced in the
        // loop below.
        if (!dev->isSequential() && dev->size() > kMaxVectorFileBytes)
            fail(QStringLiteral("The stream is too large."));
        // read(n) reserves n bytes first: read in pieces so that a small stream costs little.
        while (data.size() <= kMaxVectorFileBytes) {
            // The loop may pass the limit by at most one piece of 1 MiB, which is enough for the
            // check after it to notice.
            const QByteArray piece = dev->read(qint64(1) << 20);
            if (piece.isEmpty())
                break;
            data += piece;
        }
        if (data.size() > kMaxVectorFileBytes)
            fail(QStringLiteral("The stream is too large."));
    } else {
        fail(QStringLiteral("The stream argument is neither a stream nor a file name."));
    }
    // Unlike in Open(), the old document goes only after the new bytes have been read, so a stream
    // that fails to read leaves it in place.
    Close();
    // Empty data must stop here: openData() would take it as a request to read from the path,
    // which is empty too.
    if (data.isEmpty())
        fail(QStringLiteral("The stream is empty."));
    openData(QString(), data, QString());
}

// Expects a closed document and either a path with empty data or the bytes themselves. A failure
// or an abort closes the document again before the exception goes on, so no half-loaded state
// remains.
void TRxDoc::openData(const QString& path, const QByteArray& data, const QString& nameForKind)
{
    path_ = path;
    const QString kind = sniffFormat(data.isEmpty() ? readHead(path) : data.left(512), nameForKind);
    auto onProgress = [this](int v) { return progress(v); };
    try {
        if (kind.isEmpty())
            fail(QStringLiteral("Unknown file format: %1").arg(path.isEmpty() ? QStringLiteral("stream") : path));
        if (progress(0))
            fail(QStringLiteral("Opening was aborted."));
        if (kind == QLatin1String("DXF")) {
            DxfHooks hooks;
            hooks.resolveRef = [this](const QString& f) { return resolveRef(f); };
            hooks.checkFont = [this](const QString& f) { checkFont(f); };
            vector_ = readDxf(data, onProgress, hooks);
        } else if (kind == QLatin1String("HPGL")) {
            vector_ = readHpgl(data, onProgress);
        } else {
            rasterModel_ = readRasterInfo(path, data, kind);
            loadRasterPage(0);
        }
        // Copies for the viewer to change; RestoreLayerState() and RestorePenTable() go back to
        // the model's own.
        if (vector_) {
            pens_ = vector_->pens;
            layers_ = vector_->layers;
        }
        // An abort at 100 still discards the finished model.
        if (progress(100))
            fail(QStringLiteral("Opening was aborted."));
    } catch (...) {
        Close();
        throw;
    }
    // Needed for drawings, as loadRasterPage() has already done it for a raster page.
    bump();
}

void TRxDoc::loadRasterPage(int page)
{
    // Decoded before any member changes, so if decoding throws while pages are being switched, the
    // current page stays shown.
    auto pyr = decodeRasterPage(*rasterModel_, page);
    RasterPageInfo& info = rasterModel_->pages[std::size_t(page)];
    info.width = pyr->size().width();
    info.height = pyr->size().height();
    // Dots per metre become dots per inch: 11811 * 0.0254 = 299.9994, rounded to 300. A picture
    // with no density gets 96.
    if (info.dpi <= 0) {
        const int dpi = int(std::lround(pyr->base().dotsPerMeterX() * 0.0254));
        info.dpi = dpi > 0 ? dpi : 96;
    }
    // A 1-bit page has one pen, black, that a pen table may recolour; it stays across pages.
    const std::size_t pens = pyr->isMono() ? 1 : 0;
    rasterPens_.assign(pens, Pen{1, 0, Pen().widthMm, 0x000000});
    // Going from one 1-bit page to another keeps a changed pen, because the count is the same.
    // Passing through a page that is not 1-bit drops the change.
    if (pens_.size() != pens)
        pens_ = rasterPens_;
    // The queued call runs in the thread of refined_ and is discarded if that object is gone by
    // then. One queued for an earlier page can still arrive after a page change, so a handler
    // should take it as a mere hint to repaint.
    pyr->setOnReady([this] {
        QMetaObject::invokeMethod(
            refined_.get(),
            [this] {
                if (OnRefined)
                    OnRefined(*this);
            },
            Qt::QueuedConnection);
    });
    raster_ = std::move(pyr);
    activePage_ = page;
    // The last transform belonged to the previous page; coordinate conversions fail until the new
    // one is drawn.
    drawn_ = false;
    bump();
}

// Handlers and the pen-width unit survive, so they hold for the next document. The bump matters
// because caches know a document by its address, which stays the same.
void TRxDoc::Close()
{
    vector_.reset();
    raster_.reset();
    rasterModel_.reset();
    pens_.clear();
    rasterPens_.clear();
    layers_.clear();
    path_.clear();
    activePage_ = 0;
    activeLayout_ = 0;
    drawn_ = false;
    bump();
}

// Looks only at the file's head and leaves the open document alone. An unknown format gives an
// empty name.
void TRxDoc::Check(const QString& FileName, QString& Format, int& Preview)
{
    Format = sniffFormat(readHead(FileName), FileName);
    Preview = 0;
}

QString TRxDoc::DocumentPath() { return path_; }
QString TRxDoc::LocalName() { return path_; }

// 3 is a drawing, 2 a raster file with several pages, 1 one with a single page, 0 nothing open.
int TRxDoc::type_()
{
    if (vector_)
        return 3;
    if (raster_)
        return rasterModel_->pages.size() > 1 ? 2 : 1;
    return 0;
}

double TRxDoc::Width() { return IsOpen() ? WorldExtents().width() : 0; }
double TRxDoc::Height() { return IsOpen() ? WorldExtents().height() : 0; }

int TRxDoc::DPI()
{
    if (!raster_)
        return 0;
    return rasterModel_->pages[std::size_t(activePage_)].dpi;
}

int TRxDoc::Pages()
{
    if (vector_)
        return 1;
    if (!raster_)
        return 0;
    return int(rasterModel_->pages.size());
}

int TRxDoc::ActivePage() { return IsOpen() ? activePage_ : -1; }

// Pages count from 0 here but from 1 in the messages. Choosing the active page again reloads
// nothing, so the last transform stays valid.
void TRxDoc::SetActivePage(int page)
{
    requireOpen();
    if (vector_) {
        if (page != 0)
            fail(QStringLiteral("Page %1 does not exist.").arg(page + 1));
        return;
    }
    if (page < 0 || page >= int(rasterModel_->pages.size()))
        fail(QStringLiteral("Page %1 does not exist.").arg(page + 1));
    if (page != activePage_)
        loadRasterPage(page);
}

void TRxDoc::LoadNextPage()
{
    // Every reader counts the pages when it opens a file, so there is never a page to find.
    requireOpen();
}

void TRxDoc::GetPageInfo(int index, QString& Name, QString& Compression, int& Dpi, double& OriginalScale,
                         double& OriginalTransX, double& OriginalTransY, double& W, double& H)
{
    requireOpen();
    OriginalTransX = OriginalTransY = 0;
    if (vector_) {
        if (index != 0)
            fail(QStringLiteral("Page %1 does not exist.").arg(index + 1));
        const VectorLayout& l = vector_->layouts[std::size_t(activeLayout_)];
        Name = l.name;
        Compression = QStringLiteral("None");
        Dpi = 0;
        OriginalScale = vector_->unitsPerMm;
        W = l.extents.width();
        H = l.extents.height();
        return;
    }
    if (index < 0 || index >= int(rasterModel_->pages.size()))
        fail(QStringLiteral("Page %1 does not exist.").arg(index + 1));
    const RasterPageInfo& p = rasterModel_->pages[std::size_t(index)];
    Name = QStringLiteral("Page %1").arg(index + 1);
    Compression = p.compression;
    // A page not yet decoded may have no resolution; the fallback is the one loadRasterPage()
    // uses.
    Dpi = p.dpi > 0 ? p.dpi : 96;
    OriginalScale = 1;
    W = p.width;
    H = p.height;
}

int TRxDoc::NumLayouts()
{
    if (vector_)
        return int(vector_->layouts.size());
    return raster_ ? 1 : 0;
}

void TRxDoc::GetLayoutInfoIndex(int index, QString& Name, int& PagesOut, int& CurrentPage)
{
    requireOpen();
    if (index < 0 || index >= NumLayouts())
        fail(QStringLiteral("Layout %1 does not exist.").arg(index));
    if (vector_) {
        Name = vector_->layouts[std::size_t(index)].name;
        PagesOut = 1;
        CurrentPage = 0;
        return;
    }
    Name = QStringLiteral("Image");
    PagesOut = Pages();
    CurrentPage = activePage_;
}

int TRxDoc::ActiveLayout() { return IsOpen() ? activeLayout_ : -1; }

void TRxDoc::SetActiveLayout(int layout)
{
    requireOpen();
    if (layout < 0 || layout >= NumLayouts())
        fail(QStringLiteral("Layout %1 does not exist.").arg(layout));
    // A raster document has only layout 0, so this branch is reached for drawings alone.
    if (layout != activeLayout_) {
        activeLayout_ = layout;
        drawn_ = false;
        bump();
    }
}

QRectF TRxDoc::WorldExtents() const
{
    if (vector_)
        return vector_->layouts[std::size_t(activeLayout_)].extents;
    if (raster_)
        return QRectF(QPointF(0, 0), QSizeF(raster_->size()));
    return QRectF();
}

void TRxDoc::GetMediaExtents(double& MinX, double& MinY, double& MinZ, double& MaxX, double& MaxY, double& MaxZ)
{
    requireOpen();
    const QRectF e = WorldExtents();
    MinX = e.left();
    MinY = e.top();
    MaxX = e.right();
    MaxY = e.bottom();
    MinZ = MaxZ = 0;
}

// A drawing is flipped so that its highest Y lands at 0. With X from 10 to 110 and Y from 20 to
// 70, world (10, 70) maps to (0, 0) and (110, 20) to (100, 50).
QTransform TRxDoc::PageFrame() const
{
    const QRectF e = WorldExtents();
    if (vector_)
        return QTransform(1, 0, 0, -1, -e.left(), e.bottom());
    return QTransform::fromTranslate(-e.left(), -e.top());
}

namespace {
// The rotation of the page frame about its origin, shifted so the rotated page starts at 0,0.
QTransform rotationFrame(double w, double h, double rotation, QRectF* bounds = nullptr)
{
    QTransform r;
    r.rotate(rotation);
    // A 100 x 50 page turned by 90 degrees covers X from -50 to 0 and Y from 0 to 100, so it is
    // shifted right by 50. The bounds handed out are those before the shift.
    const QRectF b = r.mapRect(QRectF(0, 0, w, h));
    if (bounds)
        *bounds = b;
    return r * QTransform::fromTranslate(-b.left(), -b.top());
}
}  // namespace

void TRxDoc::GetRotatedExtents(double Rotation, double& W, double& H)
{
    requireOpen();
    const QRectF e = WorldExtents();
    QRectF b;
    rotationFrame(e.width(), e.height(), Rotation, &b);
    // Quarter turns give exact sizes; the mapped box carries rounding noise.
    const double q = std::fmod(std::fabs(Rotation), 90.0);
    if (q == 0.0) {
        // At 90 or 270 degrees the sides change places, at 0 or 180 they do not: 200 x 100 at 270
        // gives 100 x 200. Taking the absolute value makes negative turns work alike.
        const bool swap = std::fmod(std::fabs(Rotation), 180.0) != 0.0;
        W = swap ? e.height() : e.width();
        H = swap ? e.width() : e.height();
        return;
    }
    W = b.width();
    H = b.height();
}

// QTransform products apply the left factor first, so the order is fixed: file offsets are in
// units of the rotated page, display offsets in pixels. With fileL 10, scaleX 2 and dspL 5, a page
// X of 30 lands at (30 - 10) * 2 + 5 = 45.
QTransform TRxDoc::ViewTransform(double rotation, double dspL, double dspT, double fileL, double fileT,
                                 double scaleX, double scaleY) const
{
    const QRectF e = WorldExtents();
    QTransform t = PageFrame() * rotationFrame(e.width(), e.height(), rotation);
    t *= QTransform::fromTranslate(-fileL, -fileT);
    t *= QTransform::fromScale(scaleX, scaleY);
    t *= QTransform::fromTranslate(dspL, dspT);
    return t;
}

// No bump(): the view does not change what the document contains, and a new stamp at each draw
// would make cached pictures useless.
void TRxDoc::SetLastDrawTransform(const QTransform& t)
{
    last_ = t;
    drawn_ = true;
}

void TRxDoc::GetScalingInfo(double& Scaling, double& TranslationX, double& TranslationY)
{
    requireOpen();
    Scaling = vector_ ? vector_->unitsPerMm : 1.0;
    TranslationX = TranslationY = 0;
}

void TRxDoc::ScreenToWorld(double X, double Y, double& WorldX, double& WorldY)
{
    requireOpen();
    QTransform inverse;
    // A transform that cannot be inverted, such as one with a scale of 0, is reported like a
    // missing draw. WorldToScreen() needs no inverse and accepts it.
    if (!drawn_ || !inverseOf(last_, inverse))
        fail(QStringLiteral("The document has not been drawn."));
    const QPointF w = inverse.map(QPointF(X, Y));
    WorldX = w.x();
    WorldY = w.y();
}

void TRxDoc::WorldToScreen(double WorldX, double WorldY, double& X, double& Y)
{
    requireOpen();
    if (!drawn_)
        fail(QStringLiteral("The document has not been drawn."));
    const QPointF s = last_.map(QPointF(WorldX, WorldY));
    X = s.x();
    Y = s.y();
}

void TRxDoc::FindSnap(int Type_, int Tolerance, int ScreenX, int ScreenY, int& ActualSnap, double& SnapX,
                      double& SnapY, double& SnapZ)
{
    requireOpen();
    QTransform inverse;
    if (!drawn_ || !inverseOf(last_, inverse))
        fail(QStringLiteral("The document has not been drawn."));
    // Preset to "no snap" at the cursor itself, so the outputs are usable on every return below.
    // Snap points are in screen coordinates.
    ActualSnap = 0;
    SnapX = ScreenX;
    SnapY = ScreenY;
    SnapZ = 0;
    if (!vector_ || Type_ <= 0 || Tolerance < 0)
        return;
    const SnapResult r = findSnap(*this, last_, Type_, Tolerance, QPointF(ScreenX, ScreenY));
    if (r.kind) {
        ActualSnap = r.kind;
        SnapX = r.screen.x();
        SnapY = r.screen.y();
    }
}

int TRxDoc::NumLayers() { return int(layers_.size()); }

void TRxDoc::GetLayerInfo(int L, QString& Name, std::int32_t& Color, int& State)
{
    if (L < 0 || L >= int(layers_.size()))
        fail(QStringLiteral("Layer %1 does not exist.").arg(L));
    const Layer& l = layers_[std::size_t(L)];
    Name = l.name;
    Color = std::int32_t(l.color);
    State = l.state;
}

int TRxDoc::GetLayerState(int L)
{
    if (L < 0 || L >= int(layers_.size()))
        fail(QStringLiteral("Layer %1 does not exist.").arg(L));
    return layers_[std::size_t(L)].state;
}

// Any nonzero state is stored as 1. The range check also covers a closed or raster document, whose
// layer list is empty.
void TRxDoc::SetLayerState(int L, int State)
{
    if (L < 0 || L >= int(layers_.size()))
        fail(QStringLiteral("Layer %1 does not exist.").arg(L));
    layers_[std::size_t(L)].state = State ? 1 : 0;
    bump();
}

void TRxDoc::RestoreLayerState()
{
    if (vector_)
        layers_ = vector_->layers;
    bump();
}

int TRxDoc::NumPens() { return int(pens_.size()); }

void TRxDoc::GetPenInfo(int index, int& No, int& Style, double& W, std::int32_t& Color)
{
    if (index < 0 || index >= int(pens_.size()))
        fail(QStringLiteral("Pen %1 does not exist.").arg(index));
    const Pen& p = pens_[std::size_t(index)];
    No = p.no;
    Style = p.style;
    // Widths are kept in millimetres and converted only on the way in and out; unit 1 means
    // inches, so 0.254 mm is reported as 0.01.
    W = penUnits_ == 1 ? p.widthMm / 25.4 : p.widthMm;
    Color = std::int32_t(p.color);
}

void TRxDoc::SetPenTableIndex(int index, int Style, double W, std::int32_t Color)
{
    if (index < 0 || index >= int(pens_.size()))
        fail(QStringLiteral("Pen %1 does not exist.").arg(index));
    // A plot may draw one pen number in several colours or widths, each a pen of the model: a
    // pen table names the number, so all of them take its values. -1 keeps the drawing's own.
    const std::vector<Pen>& own = ownPens();
    const int no = pens_[std::size_t(index)].no;
    for (std::size_t i = 0; i < pens_.size(); ++i) {
        // The own pens and the working pens share their indexes. With pen numbers 1, 2, 1, setting
        // index 0 changes entries 0 and 2, and a kept value comes from each entry's own original.
        if (i != std::size_t(index) && (i >= own.size() || own[i].no != no))
            continue;
        Pen& p = pens_[i];
        p.style = Style == -1 ? own[i].style : Style;
        p.widthMm = W < 0 ? own[i].widthMm : (penUnits_ == 1 ? W * 25.4 : W);
        // -1 is tested before masking, since the mask would turn it into white, 0xFFFFFF.
        p.color = Color == -1 ? own[i].color : COLORREF(Color) & 0xFFFFFFu;
    }
    bump();
}

const std::vector<Pen>& TRxDoc::ownPens() const { return vector_ ? vector_->pens : rasterPens_; }

void TRxDoc::RestorePenTable()
{
    pens_ = ownPens();
    bump();
}

int TRxDoc::PenTableUnits() { return penUnits_; }

// Stored widths stay as they are and the picture with them, so no new stamp is needed.
void TRxDoc::SetPenTableUnits(int units)
{
    if (units != 0 && units != 1)
        fail(QStringLiteral("Unknown pen-width unit %1.").arg(units));
    penUnits_ = units;
}
