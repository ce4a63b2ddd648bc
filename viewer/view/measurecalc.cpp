/*
 * Converts measured points to display units and derives lengths, areas and drawing scales from
 * them. CalculateMeasurement sends each point through MeasureToDisplay first and works only on the
 * converted ones; its result goes to TMeasureTotals, which keeps running sums across measurements
 * and unit changes. TMeasurePointList supplies the points of the polygon being measured. Values
 * that cannot serve as divisors give an empty result, or -1 for the calibration, so no infinite
 * number reaches the display.
 */
#include "viewer/view/measurecalc.h"

#include "engine/rxdoc_interface.h"
#include "platform/ui/locale.h"
#include "platform/win/rtl.h"

#include <cmath>

namespace {

constexpr double kMmPerInch = 25.4;

bool divisor(double value) { return value != 0 && std::isfinite(value); }

QString rowCaption(std::size_t from, std::size_t to)
{
    return QString::number(from) + QStringLiteral(" - ") + QString::number(to);
}

}  // namespace

TMeasureScales MeasureScalesOf(IRxDoc& doc)
{
    TMeasureScales s;
    // Without an active page Dpi keeps its 0, and the points are then converted by the vector
    // rule. Of the page's values only the resolution is used.
    const int page = doc.ActivePage();
    if (page >= 0) {
        QString name, compression;
        double scale = 0, tx = 0, ty = 0, w = 0, h = 0;
        doc.GetPageInfo(page, name, compression, s.Dpi, scale, tx, ty, w, h);
    }
    doc.GetScalingInfo(s.OriginalScale, s.TransX, s.TransY);
    return s;
}

std::optional<TPointEx> MeasureToDisplay(const TMeasureScales& s, const TPointEx& p)
{
    if (!divisor(s.ShowUnitMm))
        return std::nullopt;
    const double units = s.DrawingUnitMm / s.ShowUnitMm;
    double x = 0, y = 0;
    if (s.Dpi != 0) {
        // Pixels become millimetres on the sheet, then real size, then display units: 300 pixels
        // at 300 dpi, scale 1:100, scaling 1 and metres give 25.4 * 100 / 1000 = 2.54.
        x = p.X / s.Dpi * kMmPerInch * s.ScaleX * s.OriginalScale * units;
        y = p.Y / s.Dpi * kMmPerInch * s.OriginalScale * s.ScaleY * units;
    } else {
        if (!divisor(s.OriginalScale) || !divisor(s.ScaleX) || !divisor(s.ScaleY))
            return std::nullopt;
        // On vector pages the document's scaling divides: 50 units with scaling 2 at 1:10 give 50
        // / 0.2 = 250 drawing units.
        x = p.X / (s.OriginalScale / s.ScaleX);
        y = p.Y / (s.OriginalScale / s.ScaleY);
        // A translation of -1 in both directions means that none is applied. It is subtracted
        // after scaling and before the unit change, so it counts in drawing units.
        if (s.TransX != -1 || s.TransY != -1) {
            x -= s.TransX;
            y -= s.TransY;
        }
        x *= units;
        y *= units;
    }
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return PointEx(x, y);
}

double RoundMeasure(double value)
{
    // Beyond 1e15 there are no two decimals left to round.
    if (!std::isfinite(value) || std::fabs(value) >= 1e15)
        return value;
    // A half goes to the even neighbour: 0.125 becomes 12.5, then 12, and so 0.12.
    return double(rtl::Round(value * 100)) / 100;
}

QString MeasureText(double value, const QString& unitText, bool isArea)
{
    QString text = ui::FloatToStr(RoundMeasure(value)) + QLatin1Char(' ') + unitText;
    if (isArea)
        text += QChar(0x00B2);
    return text;
}

std::optional<TMeasureResult> CalculateMeasurement(const std::vector<TPointEx>& points, EPointListType type,
                                                   const TMeasureScales& scales, QString* why)
{
    std::vector<TPointEx> shown;
    shown.reserve(points.size());
    for (const TPointEx& p : points) {
        const std::optional<TPointEx> d = MeasureToDisplay(scales, p);
        if (!d) {
            if (why)
                *why = QStringLiteral("a zero scale, scaling, unit or resolution");
            return std::nullopt;
        }
        shown.push_back(*d);
    }
    const auto length = [&](std::size_t a, std::size_t b) {
        return RoundMeasure(std::hypot(shown[b].X - shown[a].X, shown[b].Y - shown[a].Y));
    };

    TMeasureResult r;
    const std::size_t n = shown.size();
    if (type == eptLines) {
        // Comparing i + 1 with n, not i with n - 1, keeps the unsigned count from wrapping when
        // there are no points. Five points give the rows "1 - 2" and "3 - 4".
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const double d = length(i, i + 1);
            r.Distance += d;
            r.Rows.push_back({rowCaption(i + 1, i + 2), d});
        }
        return r;
    }
    double sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        r.Rows.push_back({rowCaption(i + 1, i + 2), length(i, i + 1)});
        // Shoelace formula: the cross products of neighbouring corners add up to twice the signed
        // area. A rectangle of 4 by 3 gives 24, hence 12.
        if (n > 2)
            sum += shown[i].X * shown[i + 1].Y - shown[i + 1].X * shown[i].Y;
    }
    // Two points are a single edge; closing it would list the same length twice, so they get one
    // row and area 0.
    if (n > 2) {
        r.Rows.push_back({rowCaption(n, 1), length(n - 1, 0)});
        sum += shown[n - 1].X * shown[0].Y - shown[0].X * shown[n - 1].Y;
    }
    // The sign depends only on the direction in which the corners were set, so it is dropped. The
    // area stays unrounded, unlike the edge lengths.
    r.Area = std::fabs(sum / 2);
    return r;
}

void TMeasureTotals::SetCurrent(const TMeasureResult& result, bool addArea, bool addDistance)
{
    current_ = result;
    if (addArea)
        accArea_ += result.Area;
    if (addDistance)
        accDistance_ += result.Distance;
}

// Must run before SetCurrent stores the recalculated result, since current_ is subtracted in the
// old unit. An area total of 10 with 4 current, from metres to centimetres, becomes 6 * 100 * 100
// = 60000. A total made up of the current value alone drops to 0, which turns its flag off.
bool TMeasureTotals::ChangeUnit(double oldUnitMm, double newUnitMm)
{
    if (!divisor(oldUnitMm) || !divisor(newUnitMm))
        return false;
    const double f = oldUnitMm / newUnitMm;
    if (accArea_ != 0)
        accArea_ = (accArea_ - current_.Area) * f * f;
    if (accDistance_ != 0)
        accDistance_ = (accDistance_ - current_.Distance) * f;
    return true;
}

std::optional<double> MarkupDimensionScale(double scaling, int dpi, double tafScaleX,
                                           std::optional<double> drawingUnitMm, std::optional<double> showUnitMm)
{
    double f = 0;
    if (tafScaleX == -1 || !drawingUnitMm || !showUnitMm) {
        if (!divisor(scaling))
            return std::nullopt;
        f = 1 / scaling;
    } else if (dpi == 0) {
        if (!divisor(scaling) || !divisor(*showUnitMm))
            return std::nullopt;
        f = tafScaleX * *drawingUnitMm / *showUnitMm / scaling;
    } else {
        if (!divisor(*showUnitMm))
            return std::nullopt;
        // At 254 dpi, scale 1:100, scaling 1, a drawing unit of 1 mm and centimetres shown, one
        // pixel is 0.1 * 100 / 10 = 1 cm.
        f = kMmPerInch / dpi * tafScaleX * scaling * *drawingUnitMm / *showUnitMm;
    }
    if (!std::isfinite(f))
        return std::nullopt;
    return f;
}

double ScaleFromCalibration(const std::vector<TPointEx>& points, int dpi, double lengthMm)
{
    if (points.size() != 2 || dpi <= 0 || !(lengthMm > 0) || !std::isfinite(lengthMm))
        return -1;
    const double d = std::hypot(points[1].X - points[0].X, points[1].Y - points[0].Y);
    const double onSheetMm = d / dpi * kMmPerInch;
    // Written as a negated comparison so that NaN is refused along with 0, which two equal points
    // would give.
    if (!(onSheetMm > 0) || !std::isfinite(onSheetMm))
        return -1;
    // Points 300 pixels apart at 300 dpi lie 25.4 mm apart on the sheet; a real length of 2540 mm
    // gives the scale 1:100.
    const double scale = lengthMm / onSheetMm;
    return std::isfinite(scale) ? scale : -1;
}

bool TMeasurePointList::Add(double x, double y)
{
    if (x == -1 || y == -1)
        return false;
    // The previous polygon was closed: this point starts the next one.
    if (!points_.empty() && points_.back().GoToPos != -1)
        startPos_ = int(points_.size());
    points_.push_back(PointEx(x, y));
    return true;
}

void TMeasurePointList::ClosePolygon()
{
    // startPos_ moves only with the next Add, so CurrentPolygon still returns the closed polygon
    // until then. After a closed triangle at 0 to 2, the next point sets startPos_ to 3.
    if (!points_.empty())
        points_.back().GoToPos = startPos_;
}

void TMeasurePointList::Clear()
{
    points_.clear();
    startPos_ = 0;
}

std::vector<TPointEx> TMeasurePointList::CurrentPolygon() const
{
    return {points_.begin() + startPos_, points_.end()};
}
