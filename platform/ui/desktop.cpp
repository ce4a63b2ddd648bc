/*
 * Opens URLs through QDesktopServices by way of a shared service, so OpenUrl uses whatever opener
 * is installed there.
 */
#include "platform/ui/desktop.h"

#include <QDesktopServices>

namespace ui {

namespace {
bool openWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }
}  // namespace

Service<QUrl, bool>& DesktopOpeners()
{
    static Service<QUrl, bool> service(openWithDesktop);
    return service;
}

bool OpenUrl(const QUrl& url) { return DesktopOpeners()(url); }

}  // namespace ui
