/*
 * Maps cursor numbers to QCursor objects and keeps one application-wide override cursor.
 * SetScreenCursor looks the number up and pushes the result onto Qt's override stack, while
 * g_screenCursor remembers the number in force. WaitCursor saves that number and puts it back, so
 * its scopes can nest.
 */
#include "platform/ui/cursors.h"

#include <QGuiApplication>

#include <map>

namespace ui {

namespace {

std::map<int, QCursor>& table()
{
    // Built on the first call, not at program start, since QCursor needs the QGuiApplication.
    static std::map<int, QCursor> cursors = {
        {crDefault, QCursor(Qt::ArrowCursor)},   {crNone, QCursor(Qt::BlankCursor)},
        {crArrow, QCursor(Qt::ArrowCursor)},     {crCross, QCursor(Qt::CrossCursor)},
        {crIBeam, QCursor(Qt::IBeamCursor)},     {crSizeNESW, QCursor(Qt::SizeBDiagCursor)},
        {crSizeNS, QCursor(Qt::SizeVerCursor)},  {crSizeNWSE, QCursor(Qt::SizeFDiagCursor)},
        {crSizeWE, QCursor(Qt::SizeHorCursor)},  {crUpArrow, QCursor(Qt::UpArrowCursor)},
        {crHourGlass, QCursor(Qt::WaitCursor)},  {crDrag, QCursor(Qt::DragCopyCursor)},
        {crNoDrop, QCursor(Qt::ForbiddenCursor)}, {crHSplit, QCursor(Qt::SplitHCursor)},
        {crVSplit, QCursor(Qt::SplitVCursor)},   {crMultiDrag, QCursor(Qt::DragCopyCursor)},
        {crSQLWait, QCursor(Qt::BusyCursor)},    {crNo, QCursor(Qt::ForbiddenCursor)},
        {crAppStart, QCursor(Qt::BusyCursor)},   {crHelp, QCursor(Qt::WhatsThisCursor)},
        {crHandPoint, QCursor(Qt::PointingHandCursor)}, {crSizeAll, QCursor(Qt::SizeAllCursor)},
    };
    return cursors;
}

int g_screenCursor = crDefault;

}  // namespace

void RegisterCursor(int id, const QCursor& cursor)
{
    table()[id] = cursor;
}

QCursor CursorFor(int id)
{
    auto it = table().find(id);
    return it != table().end() ? it->second : QCursor(Qt::ArrowCursor);
}

bool HasCursor(int id)
{
    return table().count(id) != 0;
}

void SetScreenCursor(int id)
{
    if (id == g_screenCursor)
        return;
    // Qt stacks override cursors, so the old one is popped before a push; at most one entry is
    // ours, and crDefault means none.
    if (g_screenCursor != crDefault)
        QGuiApplication::restoreOverrideCursor();
    if (id != crDefault)
        QGuiApplication::setOverrideCursor(CursorFor(id));
    g_screenCursor = id;
}

int ScreenCursor()
{
    return g_screenCursor;
}

WaitCursor::WaitCursor() : previous_(ScreenCursor())
{
    SetScreenCursor(crHourGlass);
}

WaitCursor::~WaitCursor()
{
    // An inner scope saved crHourGlass, so its end changes nothing; the outermost restores the
    // original.
    SetScreenCursor(previous_);
}

}  // namespace ui
