/*
 * Pumps the Qt events pending on the calling thread, then runs one process-wide hook when one has
 * been set.
 */
#include "platform/ui/messages.h"

#include <QCoreApplication>

namespace ui {

namespace {
std::function<void()>& hook()
{
    static std::function<void()> h;
    return h;
}
}  // namespace

void ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (hook())
        hook()();
}

void SetProcessMessagesHook(std::function<void()> h)
{
    hook() = std::move(h);
}

}  // namespace ui
