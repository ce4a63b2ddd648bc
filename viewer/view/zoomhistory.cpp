/*
 * Takes the newest view off the stack in last-in, first-out order.
 */
#include "viewer/view/zoomhistory.h"

std::unique_ptr<TZoomHistoryItem> TZoomHistoryStack::Pop()
{
    if (items_.empty())
        return nullptr;
    std::unique_ptr<TZoomHistoryItem> top = std::move(items_.back());
    // The move left this slot null, so no view is destroyed.
    items_.pop_back();
    return top;
}
