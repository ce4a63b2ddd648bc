#pragma once
// The pending-message pump of long operations on the UI thread (print preview, conversions).
#include <functional>

namespace ui {

// Handles the pending events and returns at once; never waits for new ones.
void ProcessMessages();

// For tests: called on every pump after the pending events, e.g. to press Cancel in the middle of
// a long run. An empty function removes it.
void SetProcessMessagesHook(std::function<void()> hook);

}  // namespace ui
