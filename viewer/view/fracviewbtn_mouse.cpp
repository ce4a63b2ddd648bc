// The viewer frame's mouse: the left-button modes and their cursors, middle-button pan, wheel
// zoom, snapping to the drawing and the pointer's document coordinates in the status bar.
#include "viewer/view/fracviewbtn.h"

#include "engine/rxredline.h"
#include "platform/ui/cursors.h"
#include "platform/win/rtl.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/view/fracviewimg.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace {

constexpr int kLastPanel = TStatusPanels::kCount - 1;

// Modes without a case of their own fall through to the arrow. stPan gives the open hand here; the
// closed hand is set directly in FraImgMouseDown for as long as a drag lasts.
int CursorOfMode(TMouseLeftState mode)
{
    switch (mode) {
    case stNone:
        return ui::crNone;
    case stPan:
        return 25;   // CurHandOpen
    case stZoomIn:
    case stZoomWindow:
        return 27;   // CurZoomIn
    case stZoomOut:
        return 28;   // CurZoomOut
    case stPickPoint:
        return 29;   // CurPickPoint
    case stRedlineCross:
        return ui::crCross;
    case stDefault:
        break;
    }
    return ui::crArrow;
}

}  // namespace

// Reads fMouseLeftState, so the mode has to be assigned before this is called.
void TFraCViewBtn::cursorForMode()
{
    FraCViewImg1->SetCursor(CursorOfMode(fMouseLeftState));
}

// Works as a toggle: asking for the mode already active goes back to stDefault, so stZoomIn twice
// in a row ends in stDefault. Code that must land in a given mode whatever the current one assigns
// fMouseLeftState itself and then calls cursorForMode.
void TFraCViewBtn::SetMouseLeftState(TMouseLeftState Value)
{
    fMouseLeftState = Value == fMouseLeftState ? stDefault : Value;
    cursorForMode();
}

void TFraCViewBtn::StandardButtonClicked(int ButtonIndex)
{
    // Clicking the current button yields -1, meaning no button chosen. This is worked out before
    // the reset below, which may change FCurrentButtonIndex and so spoil the comparison.
    const int chosen = ButtonIndex == FCurrentButtonIndex ? -1 : ButtonIndex;
    // Resetting the markup tools can end a measurement, which lets go of the measure button:
    // the button chosen here is set afterwards.
    ResetRedToolBar();
    FCurrentButtonIndex = chosen;
}

void TFraCViewBtn::ResetStandardToolbar()
{
    // With no current button the index is -1 and CheckButton returns at once; the mode is still
    // reset.
    CheckButton(FCurrentButtonIndex, false);
    SetMouseLeftState(stDefault);
}

void TFraCViewBtn::CheckButton(int ButtonIndex, bool Check)
{
    if (ButtonIndex < 0 || ButtonIndex >= kStandardButtonCount)
        return;
    if (QToolButton* button = FButtons[ButtonIndex]) {
        button->setChecked(Check);
        if (!Check)
            button->setDown(false);
    }
    // Kept up to date even when the slot holds no button. Unchecking an index within range clears
    // the current index.
    FCurrentButtonIndex = Check ? ButtonIndex : -1;
}

void TFraCViewBtn::modeAction(int button, TMouseLeftState mode)
{
    guarded(this, "TFraCViewBtn.acMouseLeftPanExecute", FFileLoggingEnabled, [&] {
        ExitMeasureMode();
        if (toggleModeButton(button))
            SetMouseLeftState(mode);
        else
            SetMouseLeftState(stDefault);
    });
}

// Returns true when the click chose the button and false when it released it. With tbPan current,
// a click on tbZoomIn checks that one, unchecks tbPan and returns true; a second click sets the
// index to -1, unchecks the whole group and returns false.
bool TFraCViewBtn::toggleModeButton(int button)
{
    StandardButtonClicked(button);
    // The mode buttons form one group that may be all up; the toolbar shows the mode however
    // it was chosen. A second click on the checked button ends the mode with the button.
    for (int b : {tbPan, tbMeasure, tbZoomArea, tbZoomIn, tbZoomOut})
        FButtons[b]->setChecked(b == FCurrentButtonIndex);
    return FCurrentButtonIndex == button;
}

void TFraCViewBtn::acMeasureExecute()
{
    guarded(this, "TFraCViewBtn.acMeasureExecute", FFileLoggingEnabled, [&] {
        if (toggleModeButton(tbMeasure)) {
            // Assigned directly because SetMouseLeftState would switch to stDefault if stPickPoint
            // were already active.
            fMouseLeftState = stPickPoint;
            cursorForMode();
        } else {
            ExitMeasureMode();
            SetMouseLeftState(stDefault);
        }
    });
}

// Caches the answer for FraImgMouseMove, so it has to be called again whenever one of the three
// conditions changes.
void TFraCViewBtn::SetShouldSnap()
{
    FShouldSnap = FSnapEnabled && FSnapToTypes > 0 && HasActiveRedSnapCommand();
}

void TFraCViewBtn::FraImgClick()
{
    FraCViewImg1->setFocus(Qt::MouseFocusReason);
}

void TFraCViewBtn::FraImgMouseDown(Qt::MouseButton Button, Qt::MouseButtons Held, Qt::KeyboardModifiers, int X,
                                   int Y)
{
    guarded(this, "TFraCViewBtn.FraImgMouseDown", FFileLoggingEnabled, [&] {
        if (Held & Qt::MiddleButton) {
            // Saves the mode to restore when the middle button is released. If stZoomIn is active,
            // pressing the middle button saves it and switches to stPan; pressing the left button
            // during that pan fails this test, so stPan does not overwrite the saved stZoomIn.
            if (fMouseLeftState != stPan || Button == Qt::MiddleButton)
                fPrevMouseLeftState = fMouseLeftState;
            fMouseLeftState = stPan;
            cursorForMode();
        }
        if (Button == Qt::LeftButton || (Held & Qt::MiddleButton)) {
            if (fMouseLeftState == stPan)
                FraCViewImg1->SetCursor(26);   // CurHandGrip
            // Both start at the press point. While panning, fTmp follows the pointer, whereas
            // fDown stays put for the zoom window test on release.
            fTmp = fDown = QPoint(X, Y);
        }
        if (Held & Qt::LeftButton)
            SendLeftClickToRxRedline();
        if (Held & Qt::RightButton)
            HandleRxRedMouseEvent(X, Y, 0, 1);
    });
    FDisableRxMouseEvent = false;
}

void TFraCViewBtn::FraImgMouseMove(Qt::MouseButtons Held, Qt::KeyboardModifiers, int X, int Y)
{
    guarded(this, "TFraCViewBtn.FraImgMouseMove", FFileLoggingEnabled, [&] {
        if (QPoint(X, Y) == fLastMousePos)
            return;
        fLastMousePos = QPoint(X, Y);
        // The bounds are strict, so coordinate 0 counts as outside: a width of 800 accepts X from
        // 1 to 799.
        const bool inside = X > 0 && X < FraCViewImg1->ClientWidth() && Y > 0 && Y < FraCViewImg1->ClientHeight();
        if (inside) {
            bool asked = false;
            int actual = 0;
            double sx = 0, sy = 0;
            auto findSnap = [&] {
                // Set before the search, so that a search that fails is not repeated for the same
                // move. The markup and the point picking below share one result.
                asked = true;
                try {
                    double sz = 0;
                    RxDoc_.FindSnap(FSnapToTypes, FSnapTolerance, X, Y, actual, sx, sy, sz);
                } catch (const std::exception&) {
                    actual = 0;   // a failed search is no snap
                }
            };
            if (FShouldSnap && fFileOpened)
                findSnap();
            // The markup object draws at the snapped point when there is one.
            if (asked && actual != 0)
                HandleRxRedMouseEvent(rtl::RoundToInt(sx), rtl::RoundToInt(sy), 0, 0);
            else
                HandleRxRedMouseEvent(X, Y, 0, 0);
            if (Held & (Qt::LeftButton | Qt::MiddleButton)) {
                if (fMouseLeftState == stPan) {
                    // Pans by the step since the last move, not since the press: from X 100 to 110
                    // the horizontal step is -10. Moving fTmp afterwards keeps the steps from
                    // adding up twice.
                    FraCViewImg1->DoPan(fTmp.x() - X, fTmp.y() - Y);
                    fTmp = QPoint(X, Y);
                } else if (fMouseLeftState == stZoomWindow) {
                    // fTmp is left alone here, so the frame keeps its corner at the press point.
                    FraCViewImg1->DrawZoomWindow(TRect{fTmp.x(), fTmp.y(), X, Y});
                }
            } else if ((fMouseLeftState == stPickPoint || HasActiveRedSnapCommand()) && fFileOpened) {
                if (FSnapEnabled && FSnapToTypes > 0) {
                    // FShouldSnap needs an active markup snap command, but picking a point snaps
                    // without one, so the search may not have run yet.
                    if (!asked)
                        findSnap();
                    if (actual != 0) {
                        // Kept exactly: a whole screen pixel would move it off the point snapped to.
                        double wx = 0, wy = 0;
                        RxDoc_.ScreenToWorld(sx, sy, wx, wy);
                        FraCViewImg1->DoSetMousePosWorld(wx, wy, true);
                    } else
                        FraCViewImg1->DoSetMousePos(X, Y, false);
                } else {
                    FraCViewImg1->DoSetMousePos(X, Y, false);
                }
            }
        }
        // Stands outside the bounds test so that the panel falls back to "-1 , -1" once the
        // pointer leaves the image.
        if (stBar->isVisibleTo(this))
            stBar->SetText(kLastPanel, PointerText(X, Y, inside));
    });
}

QString TFraCViewBtn::PointerText(int X, int Y, bool inside)
{
    const QString none = "-1 , -1";
    if (!inside || !fFileOpened)
        return none;
    // A scale of 1 and offsets of 0 stay in force when there is no active page, leaving the world
    // coordinates unchanged apart from rounding.
    double wx = -1, wy = -1, scale = 1, tx = 0, ty = 0;
    try {
        RxDoc_.ScreenToWorld(X, Y, wx, wy);
        const int page = RxDoc_.ActivePage();
        if (page >= 0) {
            QString name, compression;
            int dpi = 0;
            double w = 0, h = 0;
            RxDoc_.GetPageInfo(page, name, compression, dpi, scale, tx, ty, w, h);
        }
        double scaling = 0, sx = 0, sy = 0;
        RxDoc_.GetScalingInfo(scaling, sx, sy);
        if (scale == 0 || scaling == 0) {
            LogLine("TFraCViewBtn.FraImgMouseMove: the document has no scale; no coordinates shown",
                    FFileLoggingEnabled, mtWarningMessage);
            return none;
        }
        // Divides by the page scale first, then takes off the offset: wx 250, scale 2 and tx 25
        // give 100.
        return QString::number(rtl::Round(wx / scale - tx)) + " , " + QString::number(rtl::Round(wy / scale - ty));
    } catch (const std::exception& e) {
        // Caught here rather than left to the caller's guard, so the panel is still updated, with
        // the placeholder text.
        LogGuardedException(this, "TFraCViewBtn.FraImgMouseMove", FFileLoggingEnabled, &e);
        return none;
    }
}

void TFraCViewBtn::FraImgMouseUp(Qt::MouseButton Button, Qt::MouseButtons, Qt::KeyboardModifiers, int X, int Y)
{
    guarded(this, "TFraCViewBtn.FraImgMouseUp", FFileLoggingEnabled, [&] {
        if (Button == Qt::MiddleButton) {
            // Restored by assignment: if the saved mode is stPan, SetMouseLeftState would see it
            // as already active and switch to stDefault.
            fMouseLeftState = fPrevMouseLeftState;
            cursorForMode();
        } else if (Button == Qt::LeftButton) {
            HandleRxRedMouseEvent(X, Y, 2, 0);
            switch (fMouseLeftState) {
            case stPan:
                FraCViewImg1->SetCursor(25);
                break;
            case stZoomIn:
                FraCViewImg1->DoZoomPoint(X, Y, 25);
                break;
            case stZoomOut:
                FraCViewImg1->DoZoomPoint(X, Y, -25);
                break;
            case stZoomWindow:
                FraCViewImg1->DrawZoomWindow(TRect());
                // A drag without width or height encloses no area and counts as a click. Pressing
                // at (100, 80) and releasing at (100, 200) zooms in at the release point.
                if (X == fDown.x() || Y == fDown.y())
                    FraCViewImg1->DoZoomPoint(X, Y, 25);
                else
                    FraCViewImg1->DoZoomRect(TRect{fDown.x(), fDown.y(), X, Y});
                break;
            case stPickPoint:
                // The second calibration point completes a calibration: its settings come next.
                if (FraCViewImg1->DoAddMousePos() == 1) {
                    FraCViewImg1->Repaint();
                    ShowMeasurementSettings();
                }
                break;
            default:
                break;
            }
            UpdateZoomHistoryActions();
        } else if (Button == Qt::RightButton) {
            HandleRxRedMouseEvent(X, Y, 0, 2);
            if (fMouseLeftState == stPickPoint) {
                FraCViewImg1->DoClosePolygon();
                FraCViewImg1->DoNilMousePos();
                ShowMeasurementResults(true);
            }
            auto markup = CurrentRxRedline();
            // The menu gives way to point picking and to visible markup, which have their own use
            // for the right button.
            if (fMouseLeftState != stPickPoint && (!markup || !markup->Visible()) && PopupMenu_)
                PopupMenu_->popup(FraCViewImg1->viewport()->mapToGlobal(QPoint(X, Y)));
        }
        updateRedUndo();
    });
}

void TFraCViewBtn::FraImgMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos, bool& Handled)
{
    guarded(this, "TFraCViewBtn.FraImgMouseWheel", FFileLoggingEnabled, [&] {
        // A wheel that only turns sideways (or not at all) zooms neither way.
        if (WheelDelta == 0)
            return;
        // The wheel position arrives in global coordinates, while DoZoomPoint is given viewport
        // coordinates as in the other handlers.
        const QPoint at = FraCViewImg1->viewport()->mapFromGlobal(MousePos);
        // Ctrl gives the finer step. With Ctrl and reversed zoom the step becomes -10, so a
        // positive delta zooms by -10 and a negative one by 10.
        int step = (Shift & Qt::ControlModifier) ? 10 : 25;
        if (FReversedMouseZoom)
            step = -step;
        FraCViewImg1->DoZoomPoint(at.x(), at.y(), WheelDelta > 0 ? step : -step);
        // Set after the zoom, so a zero delta or an exception leaves the caller's value as it was.
        Handled = true;
        UpdateZoomHistoryActions();
    });
}
