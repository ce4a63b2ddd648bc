#pragma once
// Snapping to the geometry of a drawing near a screen point.
#include <QPointF>
#include <QTransform>

class TRxDoc;

namespace rx {

enum SnapKind { snapNearest = 1, snapEndpoint = 2, snapMidpoint = 4, snapCenter = 8, snapVertex = 256 };

struct SnapResult {
    int kind = 0;
    QPointF screen;
};

// Kinds other than nearest win over nearest; within a class the closest point wins.
SnapResult findSnap(const TRxDoc& doc, const QTransform& worldToScreen, int kinds, int tolerancePx,
                    const QPointF& screen);

}  // namespace rx
