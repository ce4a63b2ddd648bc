// Cost of a large markup: reading and writing its file, painting it over a 1920 x 1080 view
// at full extent and zoomed into a corner, the mouse moves of the edit and rubout tools, and the
// repaint after each mouse move while a mark is drawn over 5,000 others.
//
//   markup_bench [work folder]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "engine/rxredline_editor.h"
#include "engine/rxredline_xcm.h"
#include "platform/ui/devicecontext.h"

using namespace rx::markup;

namespace {

// main works in two stages on marks that bigLayer generates. drawingOverMarks goes first and
// drives the engine's document, display and markup classes through a page picture and its markup
// file, both written to disk before they are opened. The loop after it works on bare layers of
// 2,000 and then 20,000 marks: each is written, read back, painted straight into an image and
// copied into an Editor that gets synthetic mouse events. The figures are wall-clock times printed
// to stdout, and the files stay in the work folder for the next run to overwrite.
constexpr int kViewW = 1920, kViewH = 1080;

// Reads the timer without resetting it, so steps that share one timer need a restart between them.
// 2,500,000 ns comes back as 2.5.
double ms(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// n marks of every kind spread over a 10000 x 10000 document.
Layer bigLayer(int n)
{
    Layer l;
    l.users.push_back({"bench", "now", {}, true, false});
    for (int i = 0; i < n; ++i) {
        // The products are computed in int: the larger one fits up to i = 20505, and the biggest
        // layer here ends at 19999. Remainders stay below 9900, which keeps the points, at most 90
        // units further on, inside the 10000 page. Mark 1 lands at x = 7919, y = 5729. Places
        // repeat after 9900 marks, so the larger layer stacks marks on each other.
        const double x = (i * 7919) % 9900, y = (i * 104729) % 9900;
        Mark m;
        switch (i % 6) {
        case 0:
            m.type = dtLines;
            m.subType = lnFreehand;
            for (int k = 0; k < 20; ++k)
                m.points.emplace_back(x + k * 3, y + (k % 4) * 5);
            break;
        case 1:
            m.type = dtLines;
            m.subType = lnPolycurve;
            m.alternative = 1;
            m.points = {{x, y}, {x + 60, y}, {x + 60, y + 40}, {x, y + 50}};
            break;
        case 2:
            m.type = dtRectangles;
            m.subType = i % 4;
            m.alternative = 1 + i % 3;
            m.points = {{x, y}, {x + 80, y + 50}};
            break;
        case 3:
            m.type = dtArrows;
            m.subType = i % 2;
            m.alternative = i % 4;
            m.points = {{x, y}, {x + 90, y + 30}};
            break;
        case 4:
            m.type = dtText;
            m.subType = txText;
            m.alternative = i % 7;
            m.text = QStringLiteral("Note %1").arg(i);
            m.points = {{x, y}};
            break;
        default:
            m.type = dtLines;
            m.subType = lnPolyline;
            m.points = {{x, y}, {x + 40, y + 10}, {x + 80, y}};
        }
        m.lineSize = 2;
        m.font.height = 12;
        l.marks.push_back(std::move(m));
    }
    return l;
}

void paint(const char* what, const Layer& layer, const ViewMap& view)
{
    QImage img(kViewW, kViewH, QImage::Format_RGB32);
    img.fill(Qt::white);
    QElapsedTimer t;
    // Started after the fill, so clearing the image is not counted; the painter is ended before
    // the reading, so its closing work is.
    t.start();
    QPainter p(&img);
    // The loop does no clipping of its own: at scale 4 the view covers just 480 x 270 document
    // units, yet every mark still goes to paintMark.
    for (const Mark& m : layer.marks)
        paintMark(p, m, view, 0xFFFFFF, false);
    p.end();
    std::printf("paint %-28s %9.1f ms\n", what, ms(t));
}

// The repaints a user feels while drawing: each mouse move of a polyline redraws the view, the
// document from its picture and the markup over it, on a page that holds 5,000 marks.
void drawingOverMarks(const QString& dir)
{
    const QString png = dir + QStringLiteral("/markup_bench_page.png");
    QImage page(10000, 10000, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.save(png);
    TRxDoc doc;
    doc.Open(png);
    writeXcmFile(png + QStringLiteral(".xcm"), bigLayer(5000));
    TRxRedline markup;
    markup.OpenEx(&doc, png + QStringLiteral(".xcm"));
    QImage view(kViewW, kViewH, QImage::Format_RGB32);
    QImage document(kViewW, kViewH, QImage::Format_RGB32);
    {
        // The page is drawn once, ahead of the timing, and repaints copy this picture. Scale 0.108
        // makes the 10000 page 1080 pixels high, the height of the view.
        HDC dc = CreateImageDC(document);
        TRxDisplay().Draw(dc, &doc, 0, 0, 0, kViewW, kViewH, 0, 0, 0.108, 0.108);
        DeleteDC(dc);
    }
    markup.SetDrawType(2);
    markup.SetDrawSubType(1);
    int action = 0, refresh = 0, status = 0;
    double worst = 0, total = 0;
    const int moves = 40;
    const auto repaint = [&] {
        // Copying the page picture first wipes the previous frame's marks. The painter ends before
        // a device context is made on the same image, because Qt allows one active painter per
        // image.
        QPainter p(&view);
        p.drawImage(0, 0, document);
        p.end();
        HDC dc = CreateImageDC(view);
        markup.Draw(dc, &doc, 0xFFFFFF);
        DeleteDC(dc);
    };
    QElapsedTimer first;
    first.start();
    repaint();   // the view as it stands when the user starts drawing
    std::printf("paint of the 5000 marks before drawing   %6.2f ms\n", ms(first));
    // Codes 1 and 2 at one spot make a click and 0 is a move, as with the Editor in main. The
    // click comes first so that the moves have a mark under way.
    markup.MouseEvent(nullptr, 200, 200, -1, 1, 0, &doc, action, refresh, status);
    markup.MouseEvent(nullptr, 200, 200, -1, 2, 0, &doc, action, refresh, status);
    repaint();
    for (int i = 0; i < moves; ++i) {
        QElapsedTimer t;
        t.start();
        markup.MouseEvent(nullptr, 220 + i * 30, 300 + (i % 7) * 20, -1, 0, 0, &doc, action, refresh, status);
        repaint();
        const double spent = ms(t);
        worst = std::max(worst, spent);
        total += spent;
    }
    std::printf("drawing over 5000 marks: move + repaint  %6.2f ms average, %6.2f ms worst of %d\n", total / moves,
                worst, moves);
    markup.Close(&doc);
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before text can be painted, and the layers contain text
    // marks.
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const QString file = dir + QStringLiteral("/markup_bench.xcm");
    drawingOverMarks(dir);
    for (int n : {2000, 20000}) {
        std::printf("%d marks\n", n);
        const Layer layer = bigLayer(n);
        QElapsedTimer t;
        t.start();
        writeXcmFile(file, layer);
        std::printf("save                                %9.1f ms\n", ms(t));
        t.restart();
        const Layer back = readXcmFile(file);
        std::printf("open                                %9.1f ms (%zu marks)\n", ms(t), back.marks.size());

        paint("whole document", layer, ViewMap(QTransform::fromScale(0.1, 0.1)));
        paint("zoomed into a corner", layer, ViewMap(QTransform::fromScale(4, 4)));

        Editor ed;
        // The editor works on its own copy, made before the timer restarts, so its changes never
        // reach the layer painted above.
        ed.layer() = layer;
        const ViewMap view(QTransform::fromScale(0.1, 0.1));
        Style edit;
        edit.type = dtEdit;
        t.restart();
        for (int i = 0; i < 20; ++i)
            ed.event(edit, view, QPointF(100 + i * 40, 500), -1, 1, 0), ed.event(edit, view, QPointF(100 + i * 40, 500), -1, 2, 0);
        std::printf("edit click (pick)                   %9.1f ms each\n", ms(t) / 20);
        Style rub;
        rub.type = dtRubout;
        // The press and the final release stay outside the timed part. The 20 moves go from
        // (10,10) to (105,105) in steps of 5 pixels, which is 50 document units at scale 0.1.
        ed.event(rub, view, QPointF(10, 10), -1, 1, 0);
        t.restart();
        for (int i = 0; i < 20; ++i)
            ed.event(rub, view, QPointF(10 + i * 5, 10 + i * 5), -1, 0, 0);
        std::printf("rubout move                         %9.1f ms each\n", ms(t) / 20);
        ed.event(rub, view, QPointF(110, 110), -1, 2, 0);
    }
    return 0;
}
