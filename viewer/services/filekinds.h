#pragma once
// Which view shows a file, decided by its extension (any letter case).
#include <QString>

// 0 a document for the engine, 1 a web file, 2 rich text, 3 an archive (not shown), 4 an
// e-mail message. FileName may be a path or a bare extension (".htm").
int GetFileKind(const QString& FileName);

bool IsHtmlFile(const QString& FileName);
bool IsRtfFile(const QString& FileName);
bool IsMailFile(const QString& FileName);
bool IsArchiveFile(const QString& FileName);
// Kind 0 and not an existing empty file; a file that cannot be found counts as one.
bool IsEngineFile(const QString& FileName);
