#pragma once
// Message boxes, the modal-dialog runner and the common dialogs. Every one goes through a
// Service (platform/ui/service.h) so that a test can answer it and see what was shown.
#include "platform/ui/colorref.h"
#include "platform/ui/service.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>

class QDialog;
class QPrinter;
class QWidget;

namespace ui {

// ---- Message boxes ----------------------------------------------------------------------------

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };

class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons)
            bits_ |= 1u << b;
    }
    constexpr bool Contains(TMsgDlgBtn b) const { return bits_ & (1u << b); }
    constexpr void Include(TMsgDlgBtn b) { bits_ |= 1u << b; }
    constexpr bool operator==(const TMsgDlgButtons&) const = default;

private:
    std::uint32_t bits_ = 0;
};

// Results of message boxes and modal dialogs; the IDxxx of MessageBox have the same values.
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
    mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10,
};
inline constexpr int IDOK = mrOk, IDCANCEL = mrCancel, IDABORT = mrAbort, IDRETRY = mrRetry,
                     IDIGNORE = mrIgnore, IDYES = mrYes, IDNO = mrNo;

// MessageBox flags: one button set, one icon, the default button.
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};

struct MessageRequest {
    QString caption;
    QString text;
    TMsgDlgType type = mtInformation;
    TMsgDlgButtons buttons;
    TMsgDlgBtn defaultButton = mbOK;
    TMsgDlgBtn cancelButton = mbOK;   // what closing the box (Esc) answers
    int helpContext = 0;
};

Service<MessageRequest, int>& MessageBoxes();

// The message dialog: caption from the type ("Warning", "Error", "Information", "Confirm", the
// application's name for mtCustom). Returns the TModalResult of the button pressed.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
// The system message box with MB_ flags; returns IDOK, IDCANCEL, ...
int MessageBox(const QString& text, const QString& caption, unsigned flags = MB_OK);
void ShowMessage(const QString& text);
// The application's standard display of an exception that nothing else handled: the message in
// an error box titled with the program's name, a full stop added after a last character above
// ".", as the VCL does.
void ShowException(const QString& message);

// ---- Modal dialogs ----------------------------------------------------------------------------

struct ModalRequest {
    QDialog* dialog = nullptr;   // live only during the call; answerers may fill in its fields
    QString title;
    QString className;
};

Service<ModalRequest, int>& ModalDialogs();

// Runs the dialog modally; returns its modal result (mrOk, mrCancel, ...). Closing it without a
// result (Esc, the window's close button) answers mrCancel.
int ShowModal(QDialog& dialog);

// ---- Common dialogs ---------------------------------------------------------------------------

struct FileRequest {
    enum Kind { Open, Save } kind = Open;
    QWidget* parent = nullptr;
    QString title;
    QString initialDir;
    QString fileName;
    // In the VCL form "Description|*.a;*.b|All files|*.*"; FilterIndex counts from 1.
    QString filter;
    int filterIndex = 1;
    QString defaultExt;   // without the point; added to a typed name that has none
    bool multiSelect = false;
    bool overwritePrompt = false;
};

struct FileResult {
    bool accepted = false;
    QStringList files;
    int filterIndex = 1;
};

Service<FileRequest, FileResult>& FileDialogs();
FileResult ExecuteFileDialog(const FileRequest& request);
// "Desc|*.a;*.b|All|*.*" as Qt's "Desc (*.a *.b);;All (*)".
QString QtFileFilter(const QString& vclFilter);

struct FolderRequest {
    QWidget* parent = nullptr;
    QString title;
    QString initialDir;
};

// The chosen folder, "" when cancelled.
Service<FolderRequest, QString>& FolderDialogs();
QString SelectFolder(const FolderRequest& request);

struct ColorRequest {
    QWidget* parent = nullptr;
    COLORREF initial = 0;
};

Service<ColorRequest, std::optional<COLORREF>>& ColorDialogs();
std::optional<COLORREF> SelectColor(const ColorRequest& request);

struct FontRequest {
    QWidget* parent = nullptr;
    QFont initial;
};

Service<FontRequest, std::optional<QFont>>& FontDialogs();
std::optional<QFont> SelectFont(const FontRequest& request);

struct PrinterSetupRequest {
    QWidget* parent = nullptr;
    QPrinter* printer = nullptr;   // changed in place when accepted
};

Service<PrinterSetupRequest, bool>& PrinterSetupDialogs();
bool PrinterSetup(const PrinterSetupRequest& request);

}  // namespace ui
