#pragma once
// Character sets of mail text: MIME charset names and Windows code pages, decoded leniently
// (a byte that does not fit becomes U+FFFD or its Windows-1252 reading, never an error).
#include <QByteArray>
#include <QString>

namespace mail {

// Windows-1252, the five bytes it leaves undefined read as their Latin-1 controls.
QString decodeWindows1252(const QByteArray& bytes);

// Text in a MIME charset. Without a label, or labelled ASCII, text that is valid UTF-8 is
// UTF-8 and any other 8-bit text is Windows-1252, as mail programs read it.
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset);

// Text in a Windows code page; 0 or an unknown page reads as Windows-1252.
QString decodeCodePage(const QByteArray& bytes, int codePage);

// Whether a code page is one decodeCodePage() knows.
bool knownCodePage(int codePage);

}  // namespace mail
