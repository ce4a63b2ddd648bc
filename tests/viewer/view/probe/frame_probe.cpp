// The viewer's main window in a process of its own, driven as a user's hand would: wheel
// notches over the drawing, a pan drag, the Page Down key. Prints what each changed.
//
//   frame_probe <document with two pages>
#include "engine/rxdoc.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cstdio>

namespace {

void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_probe <document>\n");
        return 2;
    }
    TFrmMain form;
    form.CreateViewer({QString::fromLocal8Bit(argv[1])});
    form.show();
    if (!QTest::qWaitForWindowActive(&form)) {
        std::fprintf(stderr, "window not active\n");
        return 1;
    }
    TFraCViewBtn& frame = *form.FraCViewBtn();
    TFraCViewImg& image = *frame.FraCViewImg1;
    QWidget* view = image.viewport();
    if (!frame.FileOpened()) {
        std::fprintf(stderr, "not opened: %s\n", qPrintable(frame.stBar->Text(TStatusPanels::kCount - 1)));
        return 1;
    }
    const double fitted = image.FZoomScale;
    const QPoint centre(image.ClientWidth() / 2, image.ClientHeight() / 2);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent e(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
    }
    std::printf("zoom %.3f back %d\n", image.FZoomScale / fitted, frame.acZoomBack->isEnabled() ? 1 : 0);

    frame.StandardButton(TFraCViewBtn::tbPan)->click();
    const int h = image.HorzScrollBar().Position(), v = image.VertScrollBar().Position();
    mouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, centre - QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, centre - QPoint(60, 40), Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, centre - QPoint(60, 40), Qt::LeftButton, Qt::NoButton);
    std::printf("pan %d %d\n", image.HorzScrollBar().Position() - h, image.VertScrollBar().Position() - v);
    std::printf("pointer %s\n", qPrintable(frame.stBar->Text(TStatusPanels::kCount - 1)));

    image.setFocus();
    QTest::keyClick(&image, Qt::Key_PageDown);
    std::printf("page %d %s next %d previous %d\n", frame.RxDoc().ActivePage(), qPrintable(frame.stBar->Text(2)),
                frame.acPageDown->isEnabled() ? 1 : 0, frame.acPageUp->isEnabled() ? 1 : 0);
    return 0;
}
