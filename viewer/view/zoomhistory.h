#pragma once
// Earlier views of the image frame, for stepping back and forward through zooms.
#include <cstddef>
#include <memory>
#include <vector>

// One recorded view: the document points at the top-left and bottom-right of the client area,
// and the zoom (screen pixels per document unit).
class TZoomHistoryItem {
public:
    TZoomHistoryItem(double coordX1, double coordY1, double coordX2, double coordY2, double AZoomScale)
        : X1(coordX1), Y1(coordY1), X2(coordX2), Y2(coordY2), ZoomScale(AZoomScale)
    {
    }

    bool SameView(const TZoomHistoryItem& other) const
    {
        return X1 == other.X1 && Y1 == other.Y1 && X2 == other.X2 && Y2 == other.Y2 &&
            ZoomScale == other.ZoomScale;
    }

    double X1, Y1;
    double X2, Y2;
    double ZoomScale;
};

// A stack of views without a depth limit. It owns what it holds; Pop hands the item over.
class TZoomHistoryStack {
public:
    void Push(std::unique_ptr<TZoomHistoryItem> item) { items_.push_back(std::move(item)); }
    // Null when empty.
    std::unique_ptr<TZoomHistoryItem> Pop();
    const TZoomHistoryItem* Peek() const { return items_.empty() ? nullptr : items_.back().get(); }
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TZoomHistoryItem>> items_;
};
