#pragma once
// Event handlers in the manner of the VCL: a bound function, empty when unassigned.
#include <functional>

class QObject;

using TNotifyEvent = std::function<void(QObject* Sender)>;
