#pragma once
// Files dropped on the viewer: which of a drop's items are local files, and what opening one
// opens (the target of a shell link, else the file itself).
#include <QString>
#include <QStringList>

class QMimeData;

// The local files of a drop, in order; URLs that are no local files do not count.
QStringList DroppedLocalFiles(const QMimeData* data);

// The local target of a shell link; "" when it has none, with the reason in error.
QString ResolveShellLink(const QString& LinkPath, QString* error = nullptr);

// A shell link (extension ".lnk" in any case) gives its target; a link without one gives the link
// itself, with the reason in report. Any other file is itself.
QString FileToOpenForDrop(const QString& Name, QString& report);
