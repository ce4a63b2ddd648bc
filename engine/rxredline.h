#pragma once
// The markup (redline) object: one for the program. It holds the markup of every document
// passed to it (opened with OpenEx, dropped with Close), draws it over the display's last
// transform, prints it over the printer's page transform, and turns mouse events into marks.
// Members without a document act on the markup last opened or given a mouse event.
// Flags are 0/1 integers, colours COLORREF values; failures raise EOleException.
#include <QImage>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rxredline_editor.h"
#include "platform/ui/devicecontext.h"

class IRxDoc;
class TRxPrinter;
class QWidget;

class TRxRedline {
public:
    TRxRedline();
    ~TRxRedline();
    TRxRedline(const TRxRedline&) = delete;
    TRxRedline& operator=(const TRxRedline&) = delete;

    // Files. OpenEx reads the document's markup file (none yet: empty markup) and replaces
    // what was held for the document; a file that cannot be read replaces nothing.
    void OpenEx(IRxDoc* Document, const QString& RedlineFile);
    // Writes a temporary file and renames it over RedlineFile.
    void SaveEx(IRxDoc* Document, const QString& RedlineFile);
    void Close(IRxDoc* Document);
    int CanSave() const;   // changed since opened or saved

    // Where markup files live, as the viewer's settings give it. The file handed to OpenEx and
    // SaveEx is used as given; these are kept for the callers that set them.
    int FileType() const { return fileType_; }
    void SetFileType(int v) { fileType_ = v; }
    int FolderType() const { return folderType_; }
    void SetFolderType(int v) { folderType_ = v; }
    QString FileExtension() const { return fileExtension_; }
    void SetFileExtension(const QString& v) { fileExtension_ = v; }
    QString FolderPath() const { return folderPath_; }
    void SetFolderPath(const QString& v) { folderPath_ = v; }

    // Drawing and input.
    void Draw(const HDC& DC, IRxDoc* Document, std::int32_t BackColor);
    void Print(TRxPrinter* Printer, IRxDoc* Document);
    // X, Y in pixels of the document's last draw; a key comes with X = Y = -1 and its key code
    // in Character (-1 for mouse events). LB/RB: 0 move, 1 press, 2 release, 3 double click.
    // Action 3 asks for a link target and 5 for a text (set Text to give it); Refresh asks for
    // a repaint; Status says StatusMessage has news.
    void MouseEvent(QWidget* Window, int X, int Y, int Character, int LB, int RB, IRxDoc* Document,
                    int& Action, int& Refresh, int& Status);
    QString StatusMessage() const;
    int Editing() const;   // a mark opened by a double click: the style members show and change it
    int Visible() const { return visible_ ? 1 : 0; }
    void SetVisible(int v) { visible_ = v != 0; }

    // Style of new marks (of the edited mark while Editing).
    int DrawType() const;
    void SetDrawType(int v);
    int DrawSubType() const;
    void SetDrawSubType(int v);
    int DrawAlternative() const;
    void SetDrawAlternative(int v);
    int Marker() const;
    void SetMarker(int v);
    int LineSize() const;   // document units (pixels while ScreenRelative)
    void SetLineSize(int v);
    int RubberSize() const { return style_.rubberSize; }   // pixels
    void SetRubberSize(int v);
    std::int32_t Color() const;
    void SetColor(std::int32_t v);
    int Layer() const;
    void SetLayer(int v);
    QString Text() const;
    void SetText(const QString& v);
    QString Signature() const { return style_.signature; }   // author of new marks
    void SetSignature(const QString& v) { style_.signature = v; }
    int ScreenRelative() const { return style_.screenRelative; }
    void SetScreenRelative(int v) { style_.screenRelative = v ? 1 : 0; }
    int EditOldRedlines() const { return style_.editOld; }   // marks read from the file may change
    void SetEditOldRedlines(int v) { style_.editOld = v ? 1 : 0; }
    QString DimensionName() const { return style_.dimensionName; }
    void SetDimensionName(const QString& v) { style_.dimensionName = v; }
    double DimensionScale() const { return style_.dimensionScale; }   // document units to that unit
    void SetDimensionScale(double v);

    QString FontName() const;
    void SetFontName(const QString& v);
    int FontCharSet() const;
    void SetFontCharSet(int v);
    int FontHeight() const;   // document units
    void SetFontHeight(int v);
    int FontItalic() const;
    void SetFontItalic(int v);
    int FontPitch() const;
    void SetFontPitch(int v);
    int FontUnderline() const;
    void SetFontUnderline(int v);
    int FontWeight() const;
    void SetFontWeight(int v);

    // Authors whose marks are loaded.
    int Users() const;
    void GetUserInfo(int Index, QString& Name, QString& Date, QString& File_) const;
    int GetUserEnabled(int Index) const;
    void SetUserEnabled(int Index, int Enabled);   // shows or hides the user's marks at once
    void SetUserDeleted(int Index, int Deleted);
    void DeleteUsers();                            // removes the users marked deleted, with their marks

    int CanUndo() const;
    void Undo();
    // The selected mark to the clipboard; paste takes marks copied so, or an image.
    void Copy();
    void PasteFromClipboard();

private:
    struct Session;
    Session* find(IRxDoc* doc) const;
    Session* current() const { return current_; }
    rx::markup::Mark* edited() const;
    void change(const std::function<void(rx::markup::Mark&)>& edit, const std::function<void()>& plain);
    rx::markup::User& user(int index) const;

    // The finished marks as last painted: a mouse move that only changes the mark being drawn
    // paints that mark over this picture instead of every mark again.
    struct PaintCache {
        std::uint64_t revision = 0;
        QTransform transform;
        QSize size;
        qreal ratio = 0;
        std::uint32_t back = 0;
        int selected = -2;
        int page = -1, layout = -1;
        QImage picture;
    };
    PaintCache paintCache_;

    std::vector<std::unique_ptr<Session>> sessions_;
    Session* current_ = nullptr;
    rx::markup::Style style_;
    bool visible_ = true;
    int fileType_ = 0;
    int folderType_ = 0;
    QString fileExtension_ = QStringLiteral("XCM");
    QString folderPath_;
};
