/*
 * Turns pointer and key events into changes of one document's markup layer, with undo. event()
 * first drops what a former page or tool left behind, then goes by the style's type, while phase_
 * tells which gesture is under way. A mark being drawn lives in draft_ and joins the layer through
 * commit(), after a snapshot of the whole layer has gone onto the undo stack. Marks are addressed
 * by index, so whatever removes marks must also reset the selection. Points are kept in world
 * units, while click and pick thresholds are in pixels and are converted through the ViewMap.
 */
#include "engine/rxredline_editor.h"

#include <atomic>

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace rx::markup {

namespace {

constexpr double kPickPixels = 5;      // how near the pointer must be to pick a mark or grip
constexpr double kMinDragPixels = 3;   // shorter drags are clicks, not shapes
constexpr std::size_t kUndoDepth = 100;

// For the button an event is not about, kMove also means that nothing happened on it, so a left
// press is looked at only while rb is kMove.
enum : int { kMove = 0, kPress = 1, kRelease = 2, kDouble = 3 };

bool isClickTool(const Style& s)
{
    return s.type == dtLines && s.subType != lnFreehand;
}

bool isDimensionTool(const Style& s)
{
    return s.type == dtArrows && s.subType == arDimension;
}

// The three tool tests exclude one another; a type that none of them accepts, such as dtPicture,
// falls through event() with an empty reply.
bool isDragTool(const Style& s)
{
    return (s.type == dtLines && s.subType == lnFreehand) || s.type == dtRectangles ||
           (s.type == dtArrows && !isDimensionTool(s));
}

// Consecutive points closer than a pixel are one point.
void dropRepeats(std::vector<QPointF>& pts, double pixel)
{
    // Each point is measured against the last one kept, not against its neighbour, so a slow drift
    // still counts: with a pixel of 1, x values 0, 0.6, 1.2 leave 0 and 1.2.
    std::vector<QPointF> out;
    for (const QPointF& p : pts)
        if (out.empty() || QLineF(out.back(), p).length() >= pixel)
            out.push_back(p);
    pts = std::move(out);
}

}  // namespace

Mark Editor::newMark(const Style& s, QPointF world)
{
    Mark m;
    m.type = s.type;
    m.subType = s.subType;
    m.alternative = s.alternative;
    // An area ignores the style's alternative; its closing and its hatching follow from the sub
    // type.
    if (m.type == dtLines && m.subType == lnArea)
        m.alternative = 4;
    m.layer = s.layer;
    m.page = page;
    m.layout = layout;
    m.color = s.color & 0xFFFFFFu;
    m.lineSize = s.lineSize;
    m.screenRelative = s.screenRelative ? 1 : 0;
    m.marker = s.marker ? 1 : 0;
    m.font = s.font;
    // Only the marks that measureLabel() measures take over the scale and unit; others keep the
    // defaults.
    if ((m.type == dtArrows && m.subType == arDimension) || (m.type == dtLines && m.subType == lnArea)) {
        m.dimensionScale = s.dimensionScale;
        m.dimensionName = s.dimensionName;
    }
    m.points.push_back(world);
    return m;
}

namespace {
// One counter for all editors: each touch() takes a value not given out before, even across
// threads, and 0 is never given.
std::atomic<std::uint64_t> lastRevision{0};
}

Editor::Editor() { touch(); }

void Editor::touch() { revision_ = ++lastRevision; }

// Takes the layer as it was before the change.
void Editor::pushUndo(Layer before)
{
    touch();
    undo_.push_back(std::move(before));
    // Each step is a full copy of the layer, so the depth is bounded: the 101st push drops the
    // oldest.
    if (undo_.size() > kUndoDepth)
        undo_.erase(undo_.begin());
    modified_ = true;
}

void Editor::remember()
{
    pushUndo(layer_);
}

// The snapshot must come before userIndex(), which may add an author; undo then takes the new
// author away together with the mark.
void Editor::commit(Mark m, const Style& style)
{
    remember();
    m.user = layer_.userIndex(style.signature, file);
    layer_.marks.push_back(std::move(m));
    touch();
}

// A mark without a measure leaves the former status text in place and r.status at 0.
void Editor::setStatus(const Mark& m, Reply& r)
{
    const QString label = measureLabel(m);
    if (label.isEmpty())
        return;
    status_ = (m.type == dtArrows ? QStringLiteral("Length: ") : QStringLiteral("Area: ")) + label;
    r.status = 1;
}

// Marks loaded from a file can be picked, moved or erased only while editOld is set.
bool Editor::editable(const Mark& m, const Style& style) const
{
    return visible(m) && (!m.old || style.editOld != 0);
}

// Cheap first test: the mark's bounds, widened by its pen and the distance, meet the area.
bool Editor::near(const Mark& m, const QRectF& area, double distance, const ViewMap& view)
{
    // By hand: QRectF::intersects takes an area of no width (a click) for empty.
    const double margin = distance + lineWidthPixels(m, view) * view.pixel();
    const QRectF b = worldBounds(m, view);
    return area.left() <= b.right() + margin && area.right() >= b.left() - margin &&
           area.top() <= b.bottom() + margin && area.bottom() >= b.top() - margin;
}

int Editor::hit(QPointF world, const ViewMap& view, const Style& style) const
{
    // The pick distance in world units: at 0.1 units per pixel, 5 pixels become 0.5.
    const double tolerance = kPickPixels * view.pixel();
    // Runs backwards so that of overlapping marks the one added last is picked.
    for (int i = int(layer_.marks.size()) - 1; i >= 0; --i) {
        const Mark& m = layer_.marks[std::size_t(i)];
        if (!editable(m, style) || !near(m, QRectF(world, world), tolerance, view))
            continue;
        if (markDistance(m, world, view) <= tolerance)
            return i;
    }
    return -1;
}

bool Editor::erase(QPointF from, QPointF to, const ViewMap& view, const Style& style)
{
    // rubberSize is the full width, hence the half; at least 1 pixel keeps the radius above zero
    // for the division below.
    const double radius = std::max(1, style.rubberSize) * view.pixel() / 2;
    const double len = QLineF(from, to).length();
    // Samples lie at most a radius apart, up to the cap, so a fast pointer does not jump over a
    // mark: length 22 with radius 5 gives 5 steps and 6 samples. A click has length 0 and still
    // needs 1 step, since k is divided by steps.
    const int steps = std::clamp(int(std::ceil(len / radius)), 1, 10000);
    bool any = false;
    // From the end, so that erasing a mark does not shift the indexes still to be visited.
    for (std::size_t i = layer_.marks.size(); i-- > 0;) {
        const Mark& m = layer_.marks[i];
        if (!editable(m, style) || !near(m, QRectF(from, to).normalized(), radius, view))
            continue;
        for (int k = 0; k <= steps; ++k) {
            if (markDistance(m, from + (to - from) * (double(k) / steps), view) <= radius) {
                layer_.marks.erase(layer_.marks.begin() + std::ptrdiff_t(i));
                any = true;
                // The reference m no longer names this mark after the erase, so sampling must stop
                // here.
                break;
            }
        }
    }
    // The selected index may now name another mark, so the selection is dropped. The undo step is
    // left to event(), which pushes it when the stroke ends.
    if (any) {
        touch();
        select(-1);
        erased_ = true;
    }
    return any;
}

// An index out of range clears the selection. An editing session ends in either case, so a caller
// that opens one sets editing_ afterwards.
void Editor::select(int index)
{
    selected_ = index >= 0 && index < int(layer_.marks.size()) ? index : -1;
    editing_ = false;
    if (phase_ == Phase::Move || phase_ == Phase::MovePoint)
        phase_ = Phase::Idle;   // what was being dragged is no longer the selection
}

// The layer itself is not touched. Callers that still need the draft or the snapshot move it out
// first.
void Editor::cancel()
{
    draft_.reset();
    strokeBefore_.reset();
    phase_ = Phase::Idle;
}

// Needs a draft, so it is called in Phase::Clicks only.
void Editor::finishClicks(const Style& style, const ViewMap& view)
{
    Mark m = std::move(*draft_);
    cancel();
    m.points.pop_back();   // the point that followed the pointer
    dropRepeats(m.points, view.pixel());
    // A closed outline needs three distinct points, an open one two; with fewer the draft vanishes
    // without an undo step.
    const std::size_t need = m.isClosed() ? 3 : 2;
    if (m.points.size() >= need)
        commit(std::move(m), style);
}

// The order matters: stale selections and drafts go first, then keys, which need no valid map, and
// only then pointer events. r.refresh tells the caller that the picture has changed.
Reply Editor::event(Style& style, const ViewMap& view, QPointF screen, int character, int lb, int rb)
{
    Reply r;
    // Another page or layout is shown: what belonged to the former one is let go.
    if (selected_ >= 0 && !visible(layer_.marks[std::size_t(selected_)]))
        select(-1);
    if (draft_ && (draft_->page != page || draft_->layout != layout))
        cancel();
    if (character >= 0) {
        switch (character) {
        case kKeyEscape:
            // Escape works in two stages: the first press drops the gesture under way, the next
            // one clears the selection.
            if (phase_ != Phase::Idle)
                cancel();
            else
                select(-1);
            r.refresh = 1;
            break;
        case kKeyReturn:
            if (phase_ == Phase::Clicks) {
                finishClicks(style, view);
                r.refresh = 1;
            }
            break;
        case kKeyDelete:
            // Ignored during a gesture, so a mark cannot be removed while it is being dragged.
            if (phase_ == Phase::Idle && deleteSelected())
                r.refresh = 1;
            break;
        default:
            break;
        }
        return r;
    }
    if (!view.valid())
        return r;
    const QPointF w = view.world(screen);
    const bool press = lb == kPress;

    // A text or link asked for and not given is forgotten at the next press.
    if ((phase_ == Phase::PendingText || phase_ == Phase::PendingLink) && (press || rb != kMove))
        cancel();
    // A tool changed under a mark being drawn: start afresh.
    if (draft_ && (draft_->type != style.type || draft_->subType != style.subType) && phase_ != Phase::Move &&
        phase_ != Phase::MovePoint)
        cancel();

    // A right click ends a series of clicks just as Enter does.
    if (rb == kRelease && phase_ == Phase::Clicks) {
        finishClicks(style, view);
        r.refresh = 1;
        return r;
    }
    if (rb != kMove)
        return r;

    switch (style.type) {
    case dtRubout:
        if (press) {
            // One snapshot per stroke: however many events erase marks, undo brings them all back
            // in one step.
            strokeBefore_ = layer_;
            erased_ = false;
            phase_ = Phase::Erase;
            dragStart_ = w;
            if (erase(w, w, view, style))
                r.refresh = 1;
        } else if (lb == kMove && phase_ == Phase::Erase) {
            // Covers the path since the last event, whose end then becomes the next start.
            if (erase(dragStart_, w, view, style))
                r.refresh = 1;
            dragStart_ = w;
        } else if (lb == kRelease && phase_ == Phase::Erase) {
            // A stroke that met no mark leaves no undo step.
            if (strokeBefore_ && erased_)
                pushUndo(std::move(*strokeBefore_));
            cancel();
        }
        return r;

    case dtText:
    case dtLink:
        // The text already stands at points[0]; points[1] is the arrow's tip and follows the
        // pointer until the next press fixes it.
        if (phase_ == Phase::TextArrow) {
            if (lb == kMove || press) {
                draft_->points[1] = w;
                r.refresh = 1;
            }
            if (press) {
                Mark m = std::move(*draft_);
                cancel();
                // Emptied so that the next press asks for a new text instead of placing this one
                // again.
                style.text.clear();
                commit(std::move(m), style);
            }
            return r;
        }
        if (!press)
            return r;
        // Without a text the place is kept and the caller is asked through r.action; textArrived()
        // carries on from there.
        if (style.text.isEmpty()) {
            pending_ = w;
            phase_ = style.type == dtLink ? Phase::PendingLink : Phase::PendingText;
            r.action = style.type == dtLink ? kActionLink : kActionText;
            return r;
        }
        // The text is already known, but textArrived() works only in a pending phase, so that
        // phase is entered first.
        pending_ = w;
        phase_ = style.type == dtLink ? Phase::PendingLink : Phase::PendingText;
        r = textArrived(style);
        return r;

    case dtEdit: {
        if (lb == kDouble) {
            phase_ = Phase::Idle;
            const int i = hit(w, view, style);
            select(i);
            if (i >= 0) {
                // Must follow select(), which clears the flag.
                editing_ = true;
                editRemembered_ = false;
            }
            r.refresh = 1;
            return r;
        }
        if (press) {
            // Also sets the phase to Idle, so the MovePoint test below sees only what this press
            // has found.
            cancel();
            if (selected_ >= 0) {
                const Mark& sel = layer_.marks[std::size_t(selected_)];
                // The selected mark's own grips go before other marks under the pointer. The loop
                // runs to the end, so of several grips within reach the last one wins.
                for (std::size_t k = 0; k < sel.points.size(); ++k)
                    if (QLineF(view.screen(sel.points[k]), screen).length() <= kPickPixels &&
                        editable(sel, style)) {
                        dragPoint_ = int(k);
                        phase_ = Phase::MovePoint;
                    }
            }
            if (phase_ != Phase::MovePoint) {
                select(hit(w, view, style));
                if (selected_ >= 0)
                    phase_ = Phase::Move;
            }
            editing_ = false;
            dragStart_ = w;
            dragRemembered_ = false;
            // The points as they were at the press; every later move starts again from them.
            if (selected_ >= 0)
                dragBase_ = layer_.marks[std::size_t(selected_)].points;
            r.refresh = 1;
        } else if (lb == kMove && (phase_ == Phase::Move || phase_ == Phase::MovePoint)) {
            // Measured from the press and not from the last move, so rounding does not add up over
            // a long drag.
            const QPointF delta = w - dragStart_;
            if (!dragRemembered_) {
                // Until the pointer is a pixel away nothing changes, so a plain click makes no
                // undo step. Once the drag has begun, smaller moves count too.
                if (QLineF(view.screen(dragStart_), screen).length() < 1)
                    return r;
                remember();
                dragRemembered_ = true;
            }
            touch();
            // The index holds: both phases begin only with a selection, and select() ends them.
            Mark& m = layer_.marks[std::size_t(selected_)];
            m.points = dragBase_;
            if (phase_ == Phase::Move) {
                for (QPointF& p : m.points)
                    p += delta;
            } else {
                m.points[std::size_t(dragPoint_)] += delta;
            }
            setStatus(m, r);
            r.refresh = 1;
        } else if (lb == kRelease) {
            phase_ = Phase::Idle;
        }
        return r;
    }

    default:
        break;
    }

    if (isDimensionTool(style)) {
        dimensionEvent(style, view, screen, w, lb, r);
        return r;
    }

    if (isDragTool(style)) {
        if (press) {
            draft_ = newMark(style, w);
            if (style.type != dtLines)
                draft_->points.push_back(w);   // the corner or end that follows the pointer
            phase_ = Phase::Drag;
            r.refresh = 1;
        } else if (phase_ == Phase::Drag && (lb == kMove || lb == kRelease)) {
            Mark& d = *draft_;
            if (d.type == dtLines) {
                // Compared in pixels, so the density of a freehand line follows the screen and not
                // the zoom.
                if (QLineF(view.screen(d.points.back()), screen).length() >= 1)
                    d.points.push_back(w);
            } else {
                d.points[1] = w;
            }
            setStatus(d, r);
            r.refresh = 1;
            if (lb == kRelease) {
                // Moved out before cancel(), which empties the draft.
                Mark m = std::move(*draft_);
                cancel();
                if (m.type == dtLines)
                    dropRepeats(m.points, view.pixel());
                // A shape must span 3 pixels between its two points: one of 2 by 2 pixels measures
                // 2.83 and is dropped as a click.
                const bool big = m.type == dtLines
                                     ? m.points.size() >= 2
                                     : QLineF(view.screen(m.points[0]), view.screen(m.points[1])).length() >=
                                           kMinDragPixels;
                if (big)
                    commit(std::move(m), style);
            }
        }
        return r;
    }

    if (isClickTool(style)) {
        if (press) {
            // The last point always follows the pointer: the first press gives a, a; a second
            // press at b fixes it there and adds a new follower, giving a, b, b. finishClicks()
            // takes the last one off.
            if (phase_ != Phase::Clicks) {
                draft_ = newMark(style, w);
                phase_ = Phase::Clicks;
            } else {
                draft_->points.back() = w;
            }
            draft_->points.push_back(w);
            setStatus(*draft_, r);
            r.refresh = 1;
        } else if (phase_ == Phase::Clicks && lb == kMove) {
            draft_->points.back() = w;
            setStatus(*draft_, r);
            r.refresh = 1;
        } else if (phase_ == Phase::Clicks && lb == kDouble) {
            finishClicks(style, view);
            r.refresh = 1;
        }
    }
    return r;
}

// Measuring picks points by clicks and takes them in pairs, each pair one line; so a dimension
// line is drawn by two clicks, its end following the pointer in between (a right click, Enter or
// Escape drops a line begun). A drag draws one line from the press to the release.
void Editor::dimensionEvent(const Style& style, const ViewMap& view, QPointF screen, QPointF w, int lb, Reply& r)
{
    const auto longEnough = [&](const Mark& m) {
        return QLineF(view.screen(m.points[0]), screen).length() >= kMinDragPixels;
    };
    if (lb == kPress) {
        if (phase_ == Phase::Clicks) {
            if (!longEnough(*draft_))
                return;   // both clicks on one spot
            draft_->points[1] = w;
            Mark m = std::move(*draft_);
            cancel();
            // Before commit(), which takes the mark away.
            setStatus(m, r);
            commit(std::move(m), style);
        } else {
            draft_ = newMark(style, w);
            draft_->points.push_back(w);
            // Every line starts as a drag; the release decides whether it was a click.
            phase_ = Phase::Drag;
        }
        r.refresh = 1;
        return;
    }
    // Taking off the following end leaves one point, too few for a line, so the line begun is
    // dropped.
    if (lb == kDouble && phase_ == Phase::Clicks) {
        finishClicks(style, view);
        r.refresh = 1;
        return;
    }
    if ((lb != kMove && lb != kRelease) || (phase_ != Phase::Drag && phase_ != Phase::Clicks))
        return;
    // A second click too near the first leaves the phase at Clicks; its release must not end the
    // line.
    if (lb == kRelease && phase_ == Phase::Clicks)
        return;
    draft_->points[1] = w;
    setStatus(*draft_, r);
    r.refresh = 1;
    if (lb == kRelease) {
        if (longEnough(*draft_)) {
            Mark m = std::move(*draft_);
            cancel();
            commit(std::move(m), style);
        } else {
            // Released within 3 pixels of the press: this was the first of two clicks, so the
            // draft stays and its end goes on following the pointer.
            phase_ = Phase::Clicks;
        }
    }
}

// Does nothing unless a text or link was asked for and has been filled in, so a late call is
// harmless.
Reply Editor::textArrived(Style& style)
{
    Reply r;
    if ((phase_ != Phase::PendingText && phase_ != Phase::PendingLink) || style.text.isEmpty())
        return r;
    const QPointF at = pending_;
    cancel();
    Mark m = newMark(style, at);
    m.text = style.text;
    r.refresh = 1;
    if (m.type == dtText && m.subType == txTextArrow) {
        // The tip starts on the text itself until the pointer moves.
        m.points.push_back(at);
        draft_ = std::move(m);
        phase_ = Phase::TextArrow;
        return r;
    }
    style.text.clear();
    commit(std::move(m), style);
    return r;
}

void Editor::changeEdited(const std::function<void(Mark&)>& change)
{
    Mark* m = editedMark();
    if (!m)
        return;
    // The change is tried on a copy, so one that alters nothing makes neither an undo step nor a
    // new revision.
    Mark changed = *m;
    change(changed);
    if (changed == *m)
        return;
    if (!editRemembered_) {
        remember();
        editRemembered_ = true;
    }
    // Later changes of a session skip remember(), so the flag is set here too; a save in between
    // may have cleared it.
    modified_ = true;
    touch();
    layer_.marks[std::size_t(selected_)] = std::move(changed);
}

bool Editor::deleteSelected()
{
    if (selected_ < 0)
        return false;
    remember();
    layer_.marks.erase(layer_.marks.begin() + selected_);
    // The old index would now name the following mark.
    select(-1);
    return true;
}

void Editor::addMarks(std::vector<Mark> marks, const QString& author)
{
    if (marks.empty())
        return;
    // Taken once before the author is looked up, so the whole batch and a newly added author are
    // undone in one step.
    remember();
    const int user = layer_.userIndex(author, file);
    for (Mark& m : marks) {
        m.user = user;
        m.page = page;
        m.layout = layout;
        m.old = false;
        layer_.marks.push_back(std::move(m));
    }
    touch();
    select(int(layer_.marks.size()) - 1);
}

bool Editor::deleteUsers()
{
    // removeDeletedUsers() changes the layer in place, so the copy is made first and pushed only
    // if someone was removed.
    Layer before = layer_;
    if (!layer_.removeDeletedUsers())
        return false;
    pushUndo(std::move(before));
    cancel();
    select(-1);
    return true;
}

void Editor::undo()
{
    if (undo_.empty())
        return;
    cancel();
    layer_ = std::move(undo_.back());
    undo_.pop_back();
    // The restored layer gets a new revision, not the one it had before.
    touch();
    select(-1);
    modified_ = true;
}

}  // namespace rx::markup
