#pragma once
// Opens a document as the viewer does and draws every page and layout fitted into a small view,
// so a fault anywhere from the reader to the renderer shows. Errors of the engine are fine.
#include <QImage>
#include <algorithm>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"

namespace fuzz {

template <class Open>
void openAndDraw(Open open)
{
    TRxDoc doc;
    try {
        open(doc);
    } catch (const EOleException&) {
        return;
    }
    QImage view(160, 120, QImage::Format_RGB32);
    TRxDisplay display;
    auto drawFitted = [&] {
        double w = 0, h = 0;
        doc.GetRotatedExtents(0, w, h);
        const double fit = std::min(view.width() / std::max(w, 1e-9), view.height() / std::max(h, 1e-9));
        HDC dc = CreateImageDC(view);
        for (int method = 0; method < 3; ++method) {
            display.SetRasterDrawMethod(method);
            display.Draw(dc, &doc, method * 90, 0, 0, view.width(), view.height(), 0, 0, fit, fit);
        }
        DeleteDC(dc);
    };
    try {
        for (int layout = 0; layout < std::min(doc.NumLayouts(), 8); ++layout) {
            if (doc.NumLayouts() > 1)
                doc.SetActiveLayout(layout);
            drawFitted();
        }
        for (int page = 1; page < std::min(doc.Pages(), 4); ++page) {
            doc.SetActivePage(page);
            drawFitted();
        }
    } catch (const EOleException&) {
    }
}

}  // namespace fuzz
