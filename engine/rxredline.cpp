/*
 * Keeps one session per opened document and routes every call to one of them, either by the
 * document passed in or by the current session, which is the last one opened or given an accepted
 * mouse or key event. Drawing, printing and input first refresh the session's page and layout,
 * then hand the editor or the painter a map between world and device coordinates. Style getters
 * and setters look for a mark open for editing and fall back to the shared style for new marks.
 * OpenEx must come before the other per-document calls: SaveEx raises an error without a session,
 * while drawing, printing and mouse events do nothing.
 */
#include "engine/rxredline.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/rxdoc_interface.h"
#include "engine/rxprinter.h"
#include "engine/rxredline_xcm.h"
#include "platform/ui/clipboard.h"
#include "platform/win/exceptions.h"
#include "platform/win/sysinfo.h"

using namespace rx::markup;

namespace {

// Copy writes under this type and PasteFromClipboard looks for the same one, so both ends change
// together.
const QString kMarkupMime = QStringLiteral("application/x-velmor-markup");
// Used twice: as the shift of pasted marks, and as the pointer position assumed for a pasted image
// before any mouse event.
constexpr double kPasteOffsetPixels = 10;

// Being noreturn, it lets callers use a pointer straight after their null check without a return
// of their own.
[[noreturn]] void fail(const QString& message)
{
    throw EOleException(message.toStdString());
}

// The page and layout the document shows; a document that cannot say has one of each.
void showSheetOf(IRxDoc* doc, Editor& ed)
{
    try {
        ed.page = std::max(0, doc->ActivePage());
        ed.layout = std::max(0, doc->ActiveLayout());
    } catch (const std::exception&) {
        // Both are reset together: if ActiveLayout throws after ActivePage succeeded, the page
        // already stored must not survive with a made-up layout.
        ed.page = ed.layout = 0;
    }
}

// The world-to-screen map of the document's last draw, read through its default interface.
std::optional<ViewMap> viewOf(IRxDoc* doc)
{
    try {
        // Three probes fix an affine map: the image of the origin is the translation, and the
        // images of the unit points minus it are the axes. If (0,0) maps to (100,500), (1,0) to
        // (102,500) and (0,1) to (100,498), the axes are (2,0) and (0,-2), and world (10,20) lands
        // at (120,460).
        double ox = 0, oy = 0, xx = 0, xy = 0, yx = 0, yy = 0;
        doc->WorldToScreen(0, 0, ox, oy);
        doc->WorldToScreen(1, 0, xx, xy);
        doc->WorldToScreen(0, 1, yx, yy);
        ViewMap v(QTransform(xx - ox, xy - oy, yx - ox, yy - oy, ox, oy));
        if (v.valid())
            return v;
    } catch (const std::exception&) {
        // Not drawn yet: there is no screen to relate events to.
    }
    return std::nullopt;
}

}  // namespace

struct TRxRedline::Session {
    IRxDoc* doc = nullptr;
    std::uint64_t serial = 0;  // the address alone may be a later document's
    // Serial is asked of the document passed in, not of the stored pointer, which may point to a
    // freed document. Null never matches.
    bool of(const IRxDoc* d) const { return d && doc == d && serial == d->Serial(); }
    Editor ed;
    QPointF lastScreen{kPasteOffsetPixels, kPasteOffsetPixels};
};

TRxRedline::TRxRedline()
{
    // New marks carry the Windows user name until SetSignature replaces it.
    style_.signature = QString::fromStdString(win::UserName());
}

// Defined here because the sessions are held by unique_ptr and Session is complete only in this
// source file.
TRxRedline::~TRxRedline() = default;

// Matches address and serial, so a new document at a reused address gets null rather than the old
// document's markup.
TRxRedline::Session* TRxRedline::find(IRxDoc* doc) const
{
    for (const auto& s : sessions_)
        if (s->of(doc))
            return s.get();
    return nullptr;
}

void TRxRedline::OpenEx(IRxDoc* Document, const QString& RedlineFile)
{
    if (!Document)
        fail(QStringLiteral("No document is given."));
    // Read first: a file that cannot be read must not replace what is held.
    rx::markup::Layer layer = readXcmFile(RedlineFile);
    // Removes any session at this address before the new one is added, which keeps at most one
    // session per address; Close relies on that by erasing only the first match.
    Close(Document);
    auto s = std::make_unique<Session>();
    s->doc = Document;
    s->serial = Document->Serial();
    s->ed.file = RedlineFile;
    s->ed.layer() = std::move(layer);
    // The raw pointer stays good when the vector grows, since only the owning pointers move and
    // not the Session itself.
    current_ = s.get();
    sessions_.push_back(std::move(s));
}

void TRxRedline::SaveEx(IRxDoc* Document, const QString& RedlineFile)
{
    Session* s = find(Document);
    if (!s)
        fail(QStringLiteral("No markup is open for the document."));
    // The new file name goes into a copy first. If writing throws, the held users, the file name
    // and the modified state are all as they were, so the save can be tried again.
    rx::markup::Layer saved = s->ed.layer();
    for (User& u : saved.users)
        u.file = RedlineFile;
    writeXcmFile(RedlineFile, saved);
    for (User& u : s->ed.layer().users)
        u.file = RedlineFile;
    s->ed.file = RedlineFile;
    s->ed.setSaved();
}

void TRxRedline::Close(IRxDoc* Document)
{
    // Sessions of freed documents whose address came back go too.
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->doc == Document; });
    if (it == sessions_.end())
        return;
    // Cleared before the erase, which frees the session and would leave current_ dangling.
    if (current_ == it->get())
        current_ = nullptr;
    sessions_.erase(it);
    // Sessions are stored in opening order, so the most recently opened of those left becomes
    // current.
    if (!current_ && !sessions_.empty())
        current_ = sessions_.back().get();
}

// Answers for the current session only; another open document may still hold unsaved changes.
int TRxRedline::CanSave() const
{
    return current_ && current_->ed.modified() ? 1 : 0;
}

void TRxRedline::Draw(const HDC& DC, IRxDoc* Document, std::int32_t BackColor)
{
    if (!DC || !DC->painter())
        fail(QStringLiteral("The device context cannot be drawn on."));
    Session* s = find(Document);
    if (!visible_ || !s)
        return;
    const std::optional<ViewMap> view = viewOf(Document);
    if (!view)
        return;
    QPainter& p = *DC->painter();
    // Drops the high byte so that the colour is plain RGB bits: -1 becomes 0xFFFFFF.
    const std::uint32_t back = std::uint32_t(BackColor) & 0xFFFFFFu;
    // Must precede the cache test below, which compares the page and layout set here, and the
    // visibility test of each mark.
    showSheetOf(Document, s->ed);
    const rx::markup::Editor& ed = s->ed;
    const rx::markup::Layer& layer = ed.layer();
    // The selection is shown only with the edit tool. With any other tool -1 is used, which equals
    // no mark index.
    const int selected = style_.type == dtEdit ? ed.selected() : -1;
    const auto paintFinished = [&](QPainter& on) {
        for (std::size_t i = 0; i < layer.marks.size(); ++i)
            if (ed.visible(layer.marks[i]))
                paintMark(on, layer.marks[i], *view, back, int(i) == selected);
    };
    QPaintDevice* device = p.device();
    // The picture is laid at the device origin at the device's own size, so a painter with its own
    // transform would move or scale it. Such painters get the marks painted directly.
    if (device && p.worldTransform().isIdentity() && !layer.marks.empty()) {
        PaintCache& c = paintCache_;
        const QSize size(device->width(), device->height());
        const qreal ratio = device->devicePixelRatioF();
        // Everything that affects the finished marks' look is part of this key; a new input to
        // paintMark has to be added here and to PaintCache, or an old picture would be shown. The
        // default page of -1 never equals a real page, so the first draw always fills the cache.
        if (c.revision != ed.revision() || c.transform != view->toScreen() || c.size != size || c.ratio != ratio ||
            c.back != back || c.selected != selected || c.page != ed.page || c.layout != ed.layout) {
            c = PaintCache{ed.revision(), view->toScreen(), size, ratio, back, selected, ed.page, ed.layout, {}};
            // The image is sized in physical pixels while painting stays in logical ones: an 800
            // by 600 device at ratio 1.5 gets a 1200 by 900 image.
            c.picture = QImage((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            c.picture.setDevicePixelRatio(ratio);
            // A new QImage holds undefined pixels, and the drawing beneath must show through
            // wherever there is no mark.
            c.picture.fill(Qt::transparent);
            QPainter cached(&c.picture);
            paintFinished(cached);
        }
        p.drawImage(QPointF(0, 0), c.picture);
    } else {
        paintFinished(p);
    }
    // Painted last and outside the cache, so the mark being drawn lies over the finished ones and
    // can change without rebuilding the picture.
    if (s->ed.draft())
        paintMark(p, *s->ed.draft(), *view, back, false);
}

void TRxRedline::Print(TRxPrinter* Printer, IRxDoc* Document)
{
    if (!Printer)
        fail(QStringLiteral("No printer is given."));
    QPainter* p = Printer->PagePainter();
    if (!p)
        fail(QStringLiteral("No print job is running."));
    // Printing markup is asked for explicitly, so it prints also while the layer is hidden.
    Session* s = find(Document);
    if (!s)
        return;
    // Marks go through the printer's page map instead of the screen's, so the document need not
    // have been drawn. They are painted on white, with no selection shown and without the draft.
    const ViewMap view(Printer->PageTransform());
    showSheetOf(Document, s->ed);
    const rx::markup::Layer& layer = s->ed.layer();
    for (const Mark& m : layer.marks)
        if (s->ed.visible(m))
            paintMark(*p, m, view, 0xFFFFFF, false);
}

void TRxRedline::MouseEvent(QWidget*, int X, int Y, int Character, int LB, int RB, IRxDoc* Document, int& Action,
                            int& Refresh, int& Status)
{
    // Cleared before any return, so an ignored event asks the caller for nothing.
    Action = Refresh = Status = 0;
    Session* s = find(Document);
    if (!visible_ || !s)
        return;
    // Makes this document the target of the style, user, undo and clipboard members, even if the
    // event is then dropped for want of a view.
    current_ = s;
    std::optional<ViewMap> view = viewOf(Document);
    if (!view) {
        if (Character < 0)
            return;
        view = ViewMap(QTransform());   // keys need no screen
    }
    // Keys arrive at (-1,-1) and must not overwrite the pointer position, which is where a pasted
    // image is placed.
    if (Character < 0)
        s->lastScreen = QPointF(X, Y);
    showSheetOf(Document, s->ed);
    const Reply r = s->ed.event(style_, *view, QPointF(X, Y), Character, LB, RB);
    Action = r.action;
    Refresh = r.refresh;
    Status = r.status;
}

QString TRxRedline::StatusMessage() const
{
    return current_ ? current_->ed.status() : QString();
}

int TRxRedline::Editing() const
{
    return current_ && current_->ed.editing() ? 1 : 0;
}

// Null is what sends the style getters, and change(), to the style for new marks. Only the current
// session is asked, so a mark open in another document is not affected.
Mark* TRxRedline::edited() const
{
    return current_ ? current_->ed.editedMark() : nullptr;
}

// A style member changes the edited mark while one is open, else the style of new marks.
void TRxRedline::change(const std::function<void(Mark&)>& edit, const std::function<void()>& plain)
{
    if (edited())
        current_->ed.changeEdited(edit);
    else
        plain();
}

int TRxRedline::DrawType() const
{
    const Mark* m = edited();
    return m ? m->type : style_.type;
}

void TRxRedline::SetDrawType(int v)
{
    // Choosing a tool ends editing; another tool than edit also drops the selection.
    if (current_) {
        // Editing ends before the type is stored, so the value always goes to the style and never
        // changes the type of an edited mark.
        current_->ed.endEditing();
        if (v != dtEdit)
            current_->ed.select(-1);
    }
    style_.type = v;
}

int TRxRedline::DrawSubType() const
{
    const Mark* m = edited();
    return m ? m->subType : style_.subType;
}

void TRxRedline::SetDrawSubType(int v)
{
    const int sub = std::clamp(v, 0, 3);
    change(
        [&](Mark& m) {
            m.subType = sub;
            // Applies to the edited mark alone and overwrites its alternative; for new marks the
            // style's alternative is left as set.
            if (m.type == dtLines && sub == lnArea)
                m.alternative = 4;
        },
        [&] { style_.subType = sub; });
}

int TRxRedline::DrawAlternative() const
{
    const Mark* m = edited();
    return m ? m->alternative : style_.alternative;
}

void TRxRedline::SetDrawAlternative(int v)
{
    // Out-of-range values are pulled to the nearest limit rather than refused, as in the other
    // numeric setters: 9 becomes 6 and -2 becomes 0.
    const int alt = std::clamp(v, 0, 6);
    change([&](Mark& m) { m.alternative = alt; }, [&] { style_.alternative = alt; });
}

int TRxRedline::Marker() const
{
    const Mark* m = edited();
    return m ? m->marker : style_.marker;
}

void TRxRedline::SetMarker(int v)
{
    const int on = v ? 1 : 0;
    change([&](Mark& m) { m.marker = on; }, [&] { style_.marker = on; });
}

int TRxRedline::LineSize() const
{
    const Mark* m = edited();
    // Sizes are held as doubles and rounded only for the caller, so 2.5 reads as 3. Writing the
    // value read back would therefore store 3.
    return int(std::lround(m ? m->lineSize : style_.lineSize));
}

void TRxRedline::SetLineSize(int v)
{
    const double size = std::clamp(v, 0, 1000000);
    change([&](Mark& m) { m.lineSize = size; }, [&] { style_.lineSize = size; });
}

void TRxRedline::SetRubberSize(int v)
{
    // Goes straight to the style, even while a mark is being edited.
    style_.rubberSize = std::clamp(v, 1, 1000);
}

std::int32_t TRxRedline::Color() const
{
    const Mark* m = edited();
    return std::int32_t(m ? m->color : style_.color);
}

void TRxRedline::SetColor(std::int32_t v)
{
    // Keeps the three colour bytes: 0xFF0000FF is stored as 0x0000FF, which is red in COLORREF
    // order.
    const std::uint32_t c = std::uint32_t(v) & 0xFFFFFFu;
    change([&](Mark& m) { m.color = c; }, [&] { style_.color = c; });
}

int TRxRedline::Layer() const
{
    const Mark* m = edited();
    return m ? m->layer : style_.layer;
}

void TRxRedline::SetLayer(int v)
{
    const int layer = std::clamp(v, 0, 256);
    change([&](Mark& m) { m.layer = layer; }, [&] { style_.layer = layer; });
}

QString TRxRedline::Text() const
{
    const Mark* m = edited();
    return m ? m->text : style_.text;
}

void TRxRedline::SetText(const QString& v)
{
    // Cut to the markup format's text limit before either use, so edited and new marks obey the
    // same bound.
    const QString text = v.left(XcmLimits{}.textChars);
    if (edited()) {
        current_->ed.changeEdited([&](Mark& m) { m.text = text; });
        return;
    }
    // Stored before textArrived, which is handed the style and finds the new text in it. While a
    // mark is edited this point is not reached, and the style keeps its own text.
    style_.text = text;
    // The text or link target asked for by the last press.
    if (current_)
        current_->ed.textArrived(style_);
}

void TRxRedline::SetDimensionScale(double v)
{
    // NaN and infinity are ignored and the previous scale stays in force.
    if (std::isfinite(v))
        style_.dimensionScale = v;
}

QString TRxRedline::FontName() const
{
    const Mark* m = edited();
    return m ? m->font.name : style_.font.name;
}

void TRxRedline::SetFontName(const QString& v)
{
    const QString name = v.left(256);
    change([&](Mark& m) { m.font.name = name; }, [&] { style_.font.name = name; });
}

int TRxRedline::FontCharSet() const
{
    const Mark* m = edited();
    return m ? m->font.charSet : style_.font.charSet;
}

void TRxRedline::SetFontCharSet(int v)
{
    const int cs = std::clamp(v, 0, 255);
    change([&](Mark& m) { m.font.charSet = cs; }, [&] { style_.font.charSet = cs; });
}

int TRxRedline::FontHeight() const
{
    const Mark* m = edited();
    return int(std::lround(m ? m->font.height : style_.font.height));
}

void TRxRedline::SetFontHeight(int v)
{
    // The least height is 1, so 0 is raised to 1, whereas a line size of 0 is accepted.
    const double h = std::clamp(v, 1, 1000000);
    change([&](Mark& m) { m.font.height = h; }, [&] { style_.font.height = h; });
}

int TRxRedline::FontItalic() const
{
    const Mark* m = edited();
    return m ? m->font.italic : style_.font.italic;
}

void TRxRedline::SetFontItalic(int v)
{
    const int on = v ? 1 : 0;
    change([&](Mark& m) { m.font.italic = on; }, [&] { style_.font.italic = on; });
}

int TRxRedline::FontPitch() const
{
    const Mark* m = edited();
    return m ? m->font.pitch : style_.font.pitch;
}

void TRxRedline::SetFontPitch(int v)
{
    const int pitch = std::clamp(v, 0, 2);
    change([&](Mark& m) { m.font.pitch = pitch; }, [&] { style_.font.pitch = pitch; });
}

int TRxRedline::FontUnderline() const
{
    const Mark* m = edited();
    return m ? m->font.underline : style_.font.underline;
}

void TRxRedline::SetFontUnderline(int v)
{
    const int on = v ? 1 : 0;
    change([&](Mark& m) { m.font.underline = on; }, [&] { style_.font.underline = on; });
}

int TRxRedline::FontWeight() const
{
    const Mark* m = edited();
    return m ? m->font.weight : style_.font.weight;
}

void TRxRedline::SetFontWeight(int v)
{
    const int w = std::clamp(v, 0, 1000);
    change([&](Mark& m) { m.font.weight = w; }, [&] { style_.font.weight = w; });
}

int TRxRedline::Users() const
{
    // Without a current session the count is 0, so a caller looping over the users never reaches
    // user(), which would throw.
    return current_ ? int(current_->ed.layer().users.size()) : 0;
}

// Gives a reference into the live layer, so the setters below change the held user directly. It
// must not be kept across a call that adds or removes users.
User& TRxRedline::user(int index) const
{
    if (!current_ || index < 0 || index >= int(current_->ed.layer().users.size()))
        fail(QStringLiteral("There is no markup user %1.").arg(index));
    return current_->ed.layer().users[std::size_t(index)];
}

void TRxRedline::GetUserInfo(int Index, QString& Name, QString& Date, QString& File_) const
{
    const User& u = user(Index);
    Name = u.name;
    Date = u.created;
    File_ = u.file;
}

int TRxRedline::GetUserEnabled(int Index) const
{
    return user(Index).enabled ? 1 : 0;
}

void TRxRedline::SetUserEnabled(int Index, int Enabled)
{
    user(Index).enabled = Enabled != 0;
    // The selected mark may belong to the user just hidden, so the selection is dropped without
    // checking whose it is. current_ is not null here, because user() would have thrown.
    if (!Enabled)
        current_->ed.select(-1);
}

void TRxRedline::SetUserDeleted(int Index, int Deleted)
{
    // Only flags the user; DeleteUsers does the removal, so the flag can still be taken back
    // before that.
    user(Index).deleted = Deleted != 0;
}

void TRxRedline::DeleteUsers()
{
    if (current_)
        current_->ed.deleteUsers();
}

int TRxRedline::CanUndo() const
{
    return current_ && current_->ed.canUndo() ? 1 : 0;
}

void TRxRedline::Undo()
{
    if (current_)
        current_->ed.undo();
}

void TRxRedline::Copy()
{
    if (!current_ || current_->ed.selected() < 0)
        return;
    const rx::markup::Layer& from = current_->ed.layer();
    // A copy, because its user index is rewritten below while the original keeps its own.
    Mark m = from.marks[std::size_t(current_->ed.selected())];
    if (!current_->ed.visible(m))
        return;
    rx::markup::Layer clip;
    // The clip carries exactly one user, so the mark's index is rebased to 0: a mark of user 3
    // takes users[3] along as users[0]. An index outside the list gets a default user instead,
    // which keeps the clip consistent.
    clip.users.push_back(m.user >= 0 && m.user < int(from.users.size()) ? from.users[std::size_t(m.user)] : User{});
    m.user = 0;
    clip.marks.push_back(std::move(m));
    auto* data = new QMimeData;
    data->setData(kMarkupMime, serializeXcm(clip));
    ui::ClipboardSetMimeData(data);
}

void TRxRedline::PasteFromClipboard()
{
    if (!current_)
        fail(QStringLiteral("No markup is open."));
    Session& s = *current_;
    const std::optional<ViewMap> view = viewOf(s.doc);
    if (!view)
        fail(QStringLiteral("The document has not been drawn."));
    showSheetOf(s.doc, s.ed);
    const QMimeData* data = ui::ClipboardMimeData();
    // Markup is tried before an image, so a clipboard offering both pastes editable marks.
    if (data && data->hasFormat(kMarkupMime)) {
        rx::markup::Layer clip = parseXcm(data->data(kMarkupMime), QStringLiteral("clipboard"));
        // Beside the original, so the copy can be seen and grabbed.
        const QPointF shift = view->world(QPointF(kPasteOffsetPixels, kPasteOffsetPixels)) - view->world(QPointF(0, 0));
        for (Mark& m : clip.marks)
            for (QPointF& p : m.points)
                p += shift;
        // The clip's user is not passed on; the editor receives the marks with the current
        // signature.
        s.ed.addMarks(std::move(clip.marks), style_.signature);
        return;
    }
    if (data && data->hasImage()) {
        const QImage img = ui::ClipboardImage();
        const XcmLimits lim;
        if (img.isNull())
            fail(QStringLiteral("The image on the clipboard cannot be read."));
        // The side lengths are checked before encoding, and the byte size after it, when the PNG
        // length is known.
        if (img.width() > lim.imageSide || img.height() > lim.imageSide)
            fail(QStringLiteral("The image on the clipboard is larger than %1 pixels a side.").arg(lim.imageSide));
        Mark m;
        m.type = dtPicture;
        m.layer = style_.layer;
        // The buffer writes into the mark's own byte array, so the encoded PNG needs no further
        // copy into the mark.
        QBuffer buf(&m.image);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        if (m.image.size() > lim.imageBytes)
            fail(QStringLiteral("The image on the clipboard is too large."));
        // At its own size on screen, its top-left corner at the pointer; Y-up drawings grow down.
        const QPointF corner = view->world(s.lastScreen);
        // pixel() turns image pixels into world units: 200 by 100 pixels at 0.5 units each give
        // (100,-50) with Y up and (100,50) with Y down. The sign keeps the second corner below the
        // first on screen.
        const QPointF size(img.width() * view->pixel(), img.height() * view->pixel() * (view->yUp() ? -1 : 1));
        m.points = {corner, corner + size};
        s.ed.addMarks({std::move(m)}, style_.signature);
        return;
    }
    fail(QStringLiteral("The clipboard holds neither markup nor an image."));
}
