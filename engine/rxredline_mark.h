#pragma once
// The markup model: marks in document units, their authors, and the geometry questions the
// editor asks about them (bounds, distance to a point).
#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

namespace rx::markup {

// Draw types as the viewer sets them.
enum DrawTypeCode {
    dtRubout = 1,
    dtLines = 2,
    dtRectangles = 3,
    dtArrows = 4,
    dtText = 5,
    dtLink = 6,
    dtPicture = 7,   // an image pasted from the clipboard; no tool draws it
    dtEdit = 10,
};
// Sub types of the lines, arrows and text families.
enum : int { lnFreehand = 0, lnPolyline = 1, lnPolycurve = 2, lnArea = 3 };
enum : int { arArrow = 0, arDimension = 1 };
enum : int { txText = 0, txTextArrow = 1, txNote = 2 };
// Sub types of the rectangle family.
enum : int { rcRectangle = 0, rcRounded = 1, rcOval = 2, rcBubble = 3 };

struct Font {
    QString name = QStringLiteral("Arial");
    int charSet = 1;
    double height = 20;   // document units, or pixels for a screen-relative mark
    int italic = 0;
    int pitch = 0;
    int underline = 0;
    int weight = 400;
    bool operator==(const Font&) const = default;
};

struct Mark {
    int type = dtLines;
    int subType = 0;
    int alternative = 0;
    int layer = 0;
    std::uint32_t color = 0x0000FF;   // COLORREF
    double lineSize = 1;              // document units, or pixels when screenRelative
    int screenRelative = 0;
    int marker = 0;                   // drawn as a transparent highlighter
    Font font;
    QString text;                     // text of a text or note, target of a link
    double dimensionScale = 1;        // document units to the unit named below, as drawn
    QString dimensionName;
    std::vector<QPointF> points;      // document units
    QByteArray image;                 // PNG of a picture mark
    int page = 0;                     // the document page and layout the mark was drawn on
    int layout = 0;
    int user = 0;                     // index into the layer's users
    bool old = false;                 // loaded from a file (not saved)

    bool operator==(const Mark&) const = default;

    bool isClosed() const;   // outline returns to its first point
    bool isFilled() const;
};

struct User {
    QString name;
    QString created;   // when the user's first mark was made, as text
    QString file;      // the markup file the user's marks were loaded from or saved to
    bool enabled = true;
    bool deleted = false;
    bool operator==(const User&) const = default;
};

// The markup of one document.
struct Layer {
    std::vector<User> users;
    std::vector<Mark> marks;
    bool operator==(const Layer&) const = default;

    // Index of the user of that name, added (created now) when missing.
    int userIndex(const QString& name, const QString& file);
    bool shown(const Mark& m) const;   // its user is enabled
    // Removes the users marked deleted and their marks.
    bool removeDeletedUsers();
};

double polygonArea(const std::vector<QPointF>& pts);
double polylineLength(const std::vector<QPointF>& pts);
double distanceToSegment(QPointF p, QPointF a, QPointF b);

}  // namespace rx::markup
