#pragma once
// The clipboard. Tests put a private one in place (ScopedTestClipboard), so they neither see nor
// change the clipboard of the desktop they run on.
#include <QImage>
#include <QString>

#include <memory>

class QMimeData;

namespace ui {

void ClipboardSetText(const QString& text);
QString ClipboardText();
void ClipboardSetImage(const QImage& image);
QImage ClipboardImage();
// Takes ownership of data.
void ClipboardSetMimeData(QMimeData* data);
// nullptr when the clipboard is empty.
const QMimeData* ClipboardMimeData();
bool ClipboardHasFormat(const QString& mimeType);
void ClipboardClear();

class ScopedTestClipboard {
public:
    ScopedTestClipboard();
    ScopedTestClipboard(const ScopedTestClipboard&) = delete;
    ScopedTestClipboard& operator=(const ScopedTestClipboard&) = delete;
    ~ScopedTestClipboard();
    int Writes() const { return writes_; }   // how often the program put something on it

private:
    friend void ClipboardSetMimeData(QMimeData* data);
    friend const QMimeData* ClipboardMimeData();
    friend void ClipboardClear();
    std::unique_ptr<QMimeData> data_;
    int writes_ = 0;
};

}  // namespace ui
