/*
 * Shows message boxes, modal dialogs and the common file, folder, colour, font and printer
 * dialogs. A public function packs its arguments into a request or takes one ready made, and
 * passes it to a Service, a function-local static that starts out with the matching Qt-based
 * function; an answer installed there changes what later calls get. Message boxes work with mb
 * buttons and translate the pressed one to an mr result at the end. Several tables are indexed
 * directly by enum values, so their order must follow the enums in the header.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

#include <map>
#include <vector>

namespace ui {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ui::Dialogs", text);
}

constexpr TMsgDlgBtn kButtonOrder[] = {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry,
                                       mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp};

int resultOf(TMsgDlgBtn b)
{
    // Indexed by TMsgDlgBtn, so mbYes (0) gives mrYes, which is 6. mbHelp has no result of its own
    // and gives mrNone.
    static const int results[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry,
                                  mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};
    return results[b];
}

// Takes the first preferred button present, then the first present in kButtonOrder; an empty set
// gives mbOK.
TMsgDlgBtn firstOf(TMsgDlgButtons buttons, std::initializer_list<TMsgDlgBtn> preferred)
{
    for (TMsgDlgBtn b : preferred)
        if (buttons.Contains(b))
            return b;
    for (TMsgDlgBtn b : kButtonOrder)
        if (buttons.Contains(b))
            return b;
    return mbOK;
}

int realMessage(const MessageRequest& r)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::NoIcon};
    // The mbAll slot is only a placeholder: Qt has no such standard button, and the loop below
    // adds it by text.
    static const QMessageBox::StandardButton standard[] = {
        QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Abort,
        QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::NoButton, QMessageBox::NoToAll,
        QMessageBox::YesToAll, QMessageBox::Help};
    QMessageBox box(icons[r.type], r.caption, r.text, QMessageBox::NoButton, QApplication::activeWindow());
    // Lets the clicked button be turned back into its TMsgDlgBtn, including the custom All.
    std::map<QAbstractButton*, TMsgDlgBtn> of;
    for (TMsgDlgBtn b : kButtonOrder) {
        if (!r.buttons.Contains(b))
            continue;
        QAbstractButton* button = b == mbAll ? box.addButton(tr("&All"), QMessageBox::AcceptRole)
                                             : box.addButton(standard[b]);
        of[button] = b;
        if (b == r.defaultButton)
            box.setDefaultButton(qobject_cast<QPushButton*>(button));
        if (b == r.cancelButton)
            box.setEscapeButton(button);
    }
    box.exec();
    auto it = of.find(box.clickedButton());
    // Without a known clicked button the box counts as cancelled.
    return resultOf(it != of.end() ? it->second : r.cancelButton);
}

MessageRequest request(const QString& caption, const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    MessageRequest r;
    r.caption = caption;
    r.text = text;
    r.type = type;
    r.buttons = buttons;
    // Yes, No and Cancel together give Yes as default and Cancel for Esc; a lone OK serves as
    // both.
    r.defaultButton = firstOf(buttons, {mbOK, mbYes});
    r.cancelButton = firstOf(buttons, {mbCancel, mbNo, mbOK});
    return r;
}

int realModal(const ModalRequest& r)
{
    int result = r.dialog->exec();
    // QDialog::Rejected is 0, the value of mrNone, so it is turned into mrCancel; Accepted is 1
    // and already equals mrOk.
    return result == QDialog::Rejected ? int(mrCancel) : result;
}

FileResult realFile(const FileRequest& r)
{
    QFileDialog dialog(r.parent ? r.parent : QApplication::activeWindow(), r.title, r.initialDir);
    const QStringList filters = QtFileFilter(r.filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The index counts from 1, so 2 selects filters[1]; one out of range leaves Qt's own
        // choice.
        if (r.filterIndex >= 1 && r.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[r.filterIndex - 1]);
    }
    if (r.kind == FileRequest::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!r.overwritePrompt)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setFileMode(r.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog.setDefaultSuffix(r.defaultExt);
    if (!r.fileName.isEmpty())
        dialog.selectFile(r.fileName);
    FileResult result;
    // Set before the dialog runs, so a cancelled one, or one whose selected filter is not in the
    // list, returns the requested index.
    result.filterIndex = r.filterIndex;
    if (dialog.exec() != QDialog::Accepted)
        return result;
    result.accepted = true;
    result.files = dialog.selectedFiles();
    if (qsizetype i = filters.indexOf(dialog.selectedNameFilter()); i >= 0)
        result.filterIndex = static_cast<int>(i) + 1;
    return result;
}

QString realFolder(const FolderRequest& r)
{
    return QFileDialog::getExistingDirectory(r.parent ? r.parent : QApplication::activeWindow(), r.title, r.initialDir);
}

std::optional<COLORREF> realColor(const ColorRequest& r)
{
    QColor c = QColorDialog::getColor(ColorRefToQColor(r.initial), r.parent ? r.parent : QApplication::activeWindow());
    // Qt reports cancelling as an invalid colour.
    if (!c.isValid())
        return std::nullopt;
    return QColorToColorRef(c);
}

std::optional<QFont> realFont(const FontRequest& r)
{
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, r.initial, r.parent ? r.parent : QApplication::activeWindow());
    if (!ok)
        return std::nullopt;
    return f;
}

bool realPrinterSetup(const PrinterSetupRequest& r)
{
    if (!r.printer)
        return false;
    QPrintDialog dialog(r.printer, r.parent ? r.parent : QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

Service<MessageRequest, int>& MessageBoxes()
{
    static Service<MessageRequest, int> service(&realMessage);
    return service;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext)
{
    // Built anew on each call, so a changed translation or application name shows.
    const QString captions[] = {tr("Warning"), tr("Error"), tr("Information"), tr("Confirm"),
                                QApplication::applicationDisplayName()};
    MessageRequest r = request(captions[type], text, type, buttons);
    r.helpContext = helpContext;
    return MessageBoxes()(r);
}

int MessageBox(const QString& text, const QString& caption, unsigned flags)
{
    // Indexed by the low four flag bits, with the buttons in the order that the MB_DEFBUTTON flags
    // count them.
    static const std::vector<TMsgDlgBtn> sets[] = {
        {mbOK}, {mbOK, mbCancel}, {mbAbort, mbRetry, mbIgnore}, {mbYes, mbNo, mbCancel}, {mbYes, mbNo}, {mbRetry, mbCancel}};
    const unsigned set = flags & 0xF;
    const std::vector<TMsgDlgBtn>& buttons = set < std::size(sets) ? sets[set] : sets[0];
    TMsgDlgButtons present;
    for (TMsgDlgBtn b : buttons)
        present.Include(b);
    TMsgDlgType type = mtCustom;
    switch (flags & 0xF0) {
    case MB_ICONERROR: type = mtError; break;
    case MB_ICONQUESTION: type = mtConfirmation; break;
    case MB_ICONWARNING: type = mtWarning; break;
    case MB_ICONINFORMATION: type = mtInformation; break;
    default: break;
    }
    MessageRequest r = request(caption, text, type, present);
    // MB_YESNO | MB_DEFBUTTON2 is 0x104: set 4 holds Yes and No, and def is 1, so No becomes the
    // default. A position beyond the set falls back to the first button.
    const std::size_t def = (flags >> 8) & 0xF;
    r.defaultButton = buttons[def < buttons.size() ? def : 0];
    // Esc answers No for a Yes/No set and Abort for Abort/Retry/Ignore.
    r.cancelButton = firstOf(r.buttons, {mbCancel, mbOK, mbNo, mbAbort});
    return MessageBoxes()(r);
}

void ShowMessage(const QString& text)
{
    MessageBoxes()(request(QApplication::applicationDisplayName(), text, mtCustom, {mbOK}));
}

void ShowException(const QString& message)
{
    QString text = message;
    // Compares character codes: "Failed" gains a stop, while "Failed!" and "Failed." stay as they
    // are, since "!" sorts below ".".
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    MessageBox(text, QApplication::applicationDisplayName(), MB_OK | MB_ICONERROR);
}

Service<ModalRequest, int>& ModalDialogs()
{
    static Service<ModalRequest, int> service(&realModal);
    return service;
}

int ShowModal(QDialog& dialog)
{
    ModalRequest r{&dialog, dialog.windowTitle(), QString::fromLatin1(dialog.metaObject()->className())};
    // With no answer installed the dialog runs for real, and exec() sets its result itself.
    if (!ModalDialogs().Answered())
        return realModal(r);
    int result = ModalDialogs()(r);
    // exec() may not have run here, so the result is stored for code that reads dialog.result()
    // afterwards.
    dialog.setResult(result);
    return result;
}

QString QtFileFilter(const QString& vclFilter)
{
    const QStringList parts = vclFilter.split(QLatin1Char('|'));
    QStringList out;
    // Description and masks come in pairs; a last part without a partner is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // As a Qt wildcard "*.*" would demand a point in the name, so files without one would be
        // hidden.
        for (QString& m : masks)
            if (m.trimmed() == QStringLiteral("*.*"))
                m = QStringLiteral("*");
        out << parts[i] + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

Service<FileRequest, FileResult>& FileDialogs()
{
    static Service<FileRequest, FileResult> service(&realFile);
    return service;
}

FileResult ExecuteFileDialog(const FileRequest& request)
{
    return FileDialogs()(request);
}

Service<FolderRequest, QString>& FolderDialogs()
{
    static Service<FolderRequest, QString> service(&realFolder);
    return service;
}

QString SelectFolder(const FolderRequest& request)
{
    return FolderDialogs()(request);
}

Service<ColorRequest, std::optional<COLORREF>>& ColorDialogs()
{
    static Service<ColorRequest, std::optional<COLORREF>> service(&realColor);
    return service;
}

std::optional<COLORREF> SelectColor(const ColorRequest& request)
{
    // nullopt means cancelled, so black, which is 0, remains a valid choice.
    return ColorDialogs()(request);
}

Service<FontRequest, std::optional<QFont>>& FontDialogs()
{
    static Service<FontRequest, std::optional<QFont>> service(&realFont);
    return service;
}

std::optional<QFont> SelectFont(const FontRequest& request)
{
    return FontDialogs()(request);
}

Service<PrinterSetupRequest, bool>& PrinterSetupDialogs()
{
    static Service<PrinterSetupRequest, bool> service(&realPrinterSetup);
    return service;
}

bool PrinterSetup(const PrinterSetupRequest& request)
{
    // The request carries a pointer, so what the dialog changes reaches the caller's own printer.
    return PrinterSetupDialogs()(request);
}

}  // namespace ui
