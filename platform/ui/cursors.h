#pragma once
// The cursor table: cursors by number, the standard ones (negative numbers) and those a program
// registers (positive numbers, such as 25 to 29 of the image frame); and the screen cursor that
// overrides every window's own, as the hourglass does during long operations.
#include <QCursor>

namespace ui {

enum : int {
    crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6, crSizeNS = -7,
    crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11, crDrag = -12, crNoDrop = -13,
    crHSplit = -14, crVSplit = -15, crMultiDrag = -16, crSQLWait = -17, crNo = -18, crAppStart = -19,
    crHelp = -20, crHandPoint = -21, crSizeAll = -22,
};

void RegisterCursor(int id, const QCursor& cursor);
// The cursor of that number; an unknown number gives the arrow.
QCursor CursorFor(int id);
bool HasCursor(int id);

// crDefault lets every window show its own cursor again.
void SetScreenCursor(int id);
int ScreenCursor();

// The hourglass for one scope; the cursor before it comes back afterwards.
class WaitCursor {
public:
    WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor();

private:
    int previous_;
};

}  // namespace ui
