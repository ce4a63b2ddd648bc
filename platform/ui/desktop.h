#pragma once
// Hands a document or a web address to the desktop, which opens it with the user's chosen
// program. Nothing is ever run as a program from here; tests install a recorder.
#include "platform/ui/service.h"

#include <QUrl>

namespace ui {

Service<QUrl, bool>& DesktopOpeners();
// False when the desktop could not open it.
bool OpenUrl(const QUrl& url);

}  // namespace ui
