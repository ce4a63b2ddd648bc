#pragma once
// The markup of one document being drawn and edited: the mouse-event state machine of every
// draw type, the selection, and undo. It works over a world<->screen map only, so it needs no
// display.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "engine/rxredline_mark.h"
#include "engine/rxredline_paint.h"

namespace rx::markup {

// How new marks look and which tool draws them.
struct Style {
    int type = dtEdit;
    int subType = 0;
    int alternative = 0;
    int marker = 0;
    double lineSize = 1;
    int rubberSize = 10;   // pixels
    std::uint32_t color = 0x0000FF;
    int layer = 0;
    QString text;
    int screenRelative = 1;
    int editOld = 1;
    Font font;
    double dimensionScale = 1;
    QString dimensionName = QStringLiteral("mm");
    QString signature;
};

// Answers of an event: Action 3 asks for a link target, 5 for a text.
struct Reply {
    int action = 0;
    int refresh = 0;
    int status = 0;
};

inline constexpr int kActionLink = 3;
inline constexpr int kActionText = 5;

// Key codes that reach the editor.
inline constexpr int kKeyReturn = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyDelete = 46;

class Editor {
public:
    Editor();
    // Write access counts as a change of the layer.
    Layer& layer()
    {
        touch();
        return layer_;
    }
    const Layer& layer() const { return layer_; }
    // Changes with every change of the layer; no two editors ever share a value, so a picture of
    // the layer made at one revision is the picture as long as the revision stays.
    std::uint64_t revision() const { return revision_; }
    // The file the layer belongs to: authors of new marks are listed with it.
    QString file;
    // The page and layout shown: marks of other pages are neither drawn nor touched.
    int page = 0;
    int layout = 0;
    bool visible(const Mark& m) const { return layer_.shown(m) && m.page == page && m.layout == layout; }

    // One mouse or key event (LB/RB: 0 move, 1 press, 2 release, 3 double click; a key comes
    // with Character >= 0).
    Reply event(Style& style, const ViewMap& view, QPointF screen, int character, int lb, int rb);
    // The text or link target asked for has been given.
    Reply textArrived(Style& style);

    // The mark being drawn, for painting the rubber band.
    const std::optional<Mark>& draft() const { return draft_; }
    int selected() const { return selected_; }
    // A selected mark opened for editing by a double click: style members then act on it.
    bool editing() const { return editing_ && selected_ >= 0; }
    void endEditing() { editing_ = false; }
    Mark* editedMark() { return editing() ? &layer_.marks[std::size_t(selected_)] : nullptr; }
    // Change the edited mark; the first change of an editing session is one undo step.
    void changeEdited(const std::function<void(Mark&)>& change);

    const QString& status() const { return status_; }
    bool modified() const { return modified_; }
    void setSaved() { modified_ = false; }

    void cancel();                        // drops the mark being drawn
    bool deleteSelected();
    void addMarks(std::vector<Mark> marks, const QString& author);
    bool deleteUsers();                   // the users marked deleted and their marks
    bool canUndo() const { return !undo_.empty(); }
    void undo();
    void select(int index);

private:
    enum class Phase { Idle, Drag, Clicks, TextArrow, Erase, Move, MovePoint, PendingText, PendingLink };

    Mark newMark(const Style& style, QPointF world);
    void pushUndo(Layer before);
    void remember();                              // undo point before a change
    void commit(Mark m, const Style& style);      // a finished mark joins the layer
    void finishClicks(const Style& style, const ViewMap& view);
    void dimensionEvent(const Style& style, const ViewMap& view, QPointF screen, QPointF w, int lb, Reply& r);
    bool editable(const Mark& m, const Style& style) const;
    static bool near(const Mark& m, const QRectF& area, double distance, const ViewMap& view);
    int hit(QPointF world, const ViewMap& view, const Style& style) const;
    bool erase(QPointF from, QPointF to, const ViewMap& view, const Style& style);
    void setStatus(const Mark& m, Reply& r);
    void touch();

    Layer layer_;
    std::vector<Layer> undo_;
    std::optional<Mark> draft_;
    Phase phase_ = Phase::Idle;
    QPointF pending_;
    QPointF dragStart_;
    std::vector<QPointF> dragBase_;
    int dragPoint_ = -1;
    bool dragRemembered_ = false;
    std::optional<Layer> strokeBefore_;
    bool erased_ = false;
    int selected_ = -1;
    bool editing_ = false;
    bool editRemembered_ = false;
    bool modified_ = false;
    QString status_;
    std::uint64_t revision_ = 0;
};

}  // namespace rx::markup
