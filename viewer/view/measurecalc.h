#pragma once
// Measured points turned into real-world lengths and areas, the bookkeeping of measured
// polygons, and the drawing scale from two calibration points. No widgets, so the dialogs and
// the image frame share one set of rules.
#include "viewer/services/viewerfunctions.h"

#include <QString>

#include <optional>
#include <vector>

class IRxDoc;

enum EPointListType { eptLines, eptArea };

// What turns document units into display units.
struct TMeasureScales {
    int Dpi = 0;               // of the page; 0 for vector pages
    double ScaleX = 1;         // N of the horizontal drawing scale 1:N
    double ScaleY = 1;
    double TransX = 0;         // the document's translation
    double TransY = 0;
    double OriginalScale = 0;  // the document's scaling
    double DrawingUnitMm = 1;  // millimetres per drawing unit
    double ShowUnitMm = 1;     // millimetres per display unit
};

// The document's part of the conversion: the active page's resolution (0 on vector pages), the
// document's scaling and translation; scales 1 and both units millimetres.
TMeasureScales MeasureScalesOf(IRxDoc& Doc);

// A point in display units; nullopt when a divisor is zero or the result is not finite.
std::optional<TPointEx> MeasureToDisplay(const TMeasureScales& Scales, const TPointEx& P);

struct TMeasureRow {
    QString Caption;   // "1 - 2"
    double Distance;   // display units, rounded to 2 decimals
};

struct TMeasureResult {
    std::vector<TMeasureRow> Rows;
    double Distance = 0;   // sum of the rounded line lengths (lines only)
    double Area = 0;       // display units squared (areas only)
};

// Lines: points in pairs, a last unpaired point ignored. Area: one polygon with its closing edge.
// nullopt when a point cannot be converted (the reason goes into Why).
std::optional<TMeasureResult> CalculateMeasurement(const std::vector<TPointEx>& Points, EPointListType Type,
                                                   const TMeasureScales& Scales, QString* Why = nullptr);

// The current measurement and the running totals of the results dialog, in its display unit.
// The totals start at 0 and are only ever added to; a total of 0 reads as the current value.
class TMeasureTotals {
public:
    void AddArea(double Value) { accArea_ += Value; }
    void AddDistance(double Value) { accDistance_ += Value; }
    double AccumulatedArea() const { return accArea_ != 0 ? accArea_ : current_.Area; }
    double AccumulatedDistance() const { return accDistance_ != 0 ? accDistance_ : current_.Distance; }
    double RunningArea() const { return accArea_; }
    double RunningDistance() const { return accDistance_; }
    const TMeasureResult& Current() const { return current_; }

    // A new current measurement; with a flag set its value is added to that total once.
    void SetCurrent(const TMeasureResult& Result, bool AddArea, bool AddDistance);
    // Takes the current measurement out of the totals and expresses them in the new unit
    // (millimetres per unit); the caller recalculates and adds the current one again with the
    // flags AreaFlag() and DistanceFlag(). Nothing changes for a zero or non-finite unit.
    bool ChangeUnit(double OldUnitMm, double NewUnitMm);
    bool AreaFlag() const { return accArea_ != 0; }
    bool DistanceFlag() const { return accDistance_ != 0; }

private:
    TMeasureResult current_;
    double accArea_ = 0;
    double accDistance_ = 0;
};

// Two decimals, halves to even.
double RoundMeasure(double Value);
// The rounded value in the user's number format, a space and the unit ("12.35 m", "6 mm²").
QString MeasureText(double Value, const QString& UnitText, bool IsArea);

// The factor from document units to the display unit that the markup labels its dimensions with:
// 1 / Scaling while no scale or unit is chosen (TafScaleX -1), else from the scale 1:TafScaleX and
// the units, the scaling multiplying on raster pages and dividing on vector drawings (Dpi 0).
// nullopt when a divisor is zero.
std::optional<double> MarkupDimensionScale(double Scaling, int Dpi, double TafScaleX,
                                           std::optional<double> DrawingUnitMm, std::optional<double> ShowUnitMm);

// N of the scale 1:N at which LengthMm is drawn as the distance between the two points on a page
// of Dpi; -1 unless there are exactly two distinct points, Dpi > 0 and LengthMm > 0.
double ScaleFromCalibration(const std::vector<TPointEx>& Points, int Dpi, double LengthMm);

// All measured points since the last clear: several polygons one after another. The last point
// of a closed polygon carries the index of the polygon's first point in GoToPos.
class TMeasurePointList {
public:
    // Appends an open point; a coordinate of -1 stands for "no point" and is never added.
    bool Add(double X, double Y);
    void ClosePolygon();
    void Clear();

    const std::vector<TPointEx>& Points() const { return points_; }
    int StartPos() const { return startPos_; }
    // The points of the polygon being measured.
    std::vector<TPointEx> CurrentPolygon() const;

private:
    std::vector<TPointEx> points_;
    int startPos_ = 0;
};
