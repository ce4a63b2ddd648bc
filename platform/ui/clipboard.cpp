/*
 * Routes clipboard access through one switch: while a ScopedTestClipboard lives, writes and reads
 * use its private data, otherwise the desktop clipboard. The text and image helpers wrap their
 * value in QMimeData and go through ClipboardSetMimeData and ClipboardMimeData, so they follow the
 * switch without checking it.
 */
#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui {

namespace {
ScopedTestClipboard* g_test = nullptr;
}

ScopedTestClipboard::ScopedTestClipboard()
{
    g_test = this;
}

ScopedTestClipboard::~ScopedTestClipboard()
{
    g_test = nullptr;
}

void ClipboardSetMimeData(QMimeData* data)
{
    if (g_test) {
        // Deletes the previous contents, so pointers from an earlier ClipboardMimeData call die
        // here.
        g_test->data_.reset(data);
        ++g_test->writes_;
        return;
    }
    QGuiApplication::clipboard()->setMimeData(data);
}

const QMimeData* ClipboardMimeData()
{
    if (g_test)
        return g_test->data_.get();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Data without formats counts as empty, giving callers one null test for both cases.
    return (data && !data->formats().isEmpty()) ? data : nullptr;
}

void ClipboardSetText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    ClipboardSetMimeData(data);
}

QString ClipboardText()
{
    const QMimeData* data = ClipboardMimeData();
    return (data && data->hasText()) ? data->text() : QString();
}

void ClipboardSetImage(const QImage& image)
{
    auto* data = new QMimeData;
    data->setImageData(image);
    ClipboardSetMimeData(data);
}

QImage ClipboardImage()
{
    const QMimeData* data = ClipboardMimeData();
    return (data && data->hasImage()) ? qvariant_cast<QImage>(data->imageData()) : QImage();
}

bool ClipboardHasFormat(const QString& mimeType)
{
    const QMimeData* data = ClipboardMimeData();
    return data && data->hasFormat(mimeType);
}

void ClipboardClear()
{
    if (g_test) {
        g_test->data_.reset();
        // Clearing counts as a write too.
        ++g_test->writes_;
        return;
    }
    QGuiApplication::clipboard()->clear();
}

}  // namespace ui
