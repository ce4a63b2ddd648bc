/*
 * Builds the editor, its actions and its popup menu, loads files into the editor's document and
 * keeps the commands' enabled state in step with the selection. The constructor wires everything;
 * after that, control arrives through Qt signals or through the event filter, which sees focus,
 * mouse and key events before the editor does. Copying by key or from the menu ends in
 * acTextCopyExecute, so both put the same formats on the clipboard.
 */
#include "viewer/view/textview.h"

#include "platform/ui/clipboard.h"
#include "platform/ui/rtfreader.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QTextEdit>

TTextView::TTextView(QWidget* parent) : QObject(parent)
{
    reText = new QTextEdit(parent);
    reText->setObjectName("reText");
    reText->setReadOnly(true);
    QFont font("Tahoma");
    font.setPixelSize(13);
    reText->setFont(font);
    reText->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reText->setContextMenuPolicy(Qt::CustomContextMenu);
    // Focus and key events reach the editor itself, while mouse events go to its viewport, so the
    // filter has to sit on both.
    reText->installEventFilter(this);
    reText->viewport()->installEventFilter(this);

    auto make = [this](QAction*& a, const char* name, const QString& caption, const QKeySequence& key) {
        a = new QAction(caption, reText);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        // Being the action's parent does not register its shortcut; the action must also be added
        // to the widget.
        reText->addAction(a);
    };
    make(acTextSelectAll, "acTextSelectAll", "Select All", QKeySequence("Ctrl+A"));
    make(acTextCopy, "acTextCopy", "Copy", QKeySequence("Ctrl+C"));
    make(acTextCut, "acTextCut", "Cut", QKeySequence("Ctrl+X"));
    make(acTextPaste, "acTextPaste", "Paste", QKeySequence("Ctrl+V"));
    make(acTextWrap, "acTextWrap", "Wrap Text", QKeySequence());
    acTextWrap->setCheckable(true);
    acTextWrap->setChecked(reText->lineWrapMode() != QTextEdit::NoWrap);
    // The view is read-only: nothing to cut or paste into.
    acTextCut->setVisible(false);
    acTextPaste->setVisible(false);

    connect(acTextSelectAll, &QAction::triggered, reText, &QTextEdit::selectAll);
    connect(acTextCopy, &QAction::triggered, this, [this] { acTextCopyExecute(); });
    connect(acTextCut, &QAction::triggered, reText, &QTextEdit::cut);
    connect(acTextPaste, &QAction::triggered, reText, &QTextEdit::paste);
    connect(acTextWrap, &QAction::triggered, this, [this] { acTextWrapExecute(); });

    PopupMenuText = new QMenu(reText);
    PopupMenuText->setObjectName("PopupMenuText");
    PopupMenuText->addAction(acTextSelectAll);
    PopupMenuText->addSeparator();
    PopupMenuText->addAction(acTextCut);
    PopupMenuText->addAction(acTextCopy);
    PopupMenuText->addAction(acTextPaste);
    PopupMenuText->addSeparator();
    PopupMenuText->addAction(acTextWrap);
    connect(PopupMenuText, &QMenu::aboutToShow, this, [this] { UpdateTextSelection(); });
    // For a scroll area this point is in viewport coordinates, so it is mapped through the
    // viewport and not through reText.
    connect(reText, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuText->popup(reText->viewport()->mapToGlobal(at)); });
    connect(reText, &QTextEdit::selectionChanged, this, [this] { UpdateTextSelection(); });
    // selectionChanged has not fired yet, so this call gives Cut and Copy their first, disabled
    // state.
    UpdateTextSelection();
}

QString TTextView::LoadFile(const QString& Filename)
{
    Clear();
    const rtf::Result r = rtf::FileToDocument(Filename, *reText->document());
    // Brings the start of the text into view, whatever position loading left the cursor at.
    reText->moveCursor(QTextCursor::Start);
    return r.error;
}

void TTextView::Clear()
{
    reText->clear();
}

void TTextView::UpdateTextSelection()
{
    const bool selected = reText->textCursor().hasSelection();
    acTextCut->setEnabled(selected && !reText->isReadOnly());
    acTextCopy->setEnabled(selected);
}

void TTextView::reTextEnter()
{
    if (OnEnter)
        OnEnter();
    // The clipboard may have changed while the focus was elsewhere, so Paste is checked again on
    // each entry.
    acTextPaste->setEnabled(ui::ClipboardHasFormat("text/plain"));
}

void TTextView::acTextCopyExecute()
{
    // An empty selection returns early and leaves the clipboard's present content alone.
    const QTextDocumentFragment selection = reText->textCursor().selection();
    if (selection.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setText(selection.toPlainText());
    data->setHtml(selection.toHtml());
    ui::ClipboardSetMimeData(data);
}

void TTextView::acTextWrapExecute()
{
    // Decided from the editor's mode, not from the action's check mark, which Qt has already
    // flipped when triggered arrives. From NoWrap, wrap becomes true and the mode WidgetWidth;
    // setChecked then makes the mark agree.
    const bool wrap = reText->lineWrapMode() == QTextEdit::NoWrap;
    reText->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    acTextWrap->setChecked(wrap);
}

bool TTextView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched == reText)
            reTextEnter();
        break;
    case QEvent::MouseButtonRelease:
        UpdateTextSelection();
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        // The editor would copy to the desktop's clipboard itself; the command does it instead.
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == reText && key->matches(QKeySequence::Copy)) {
            // Accepting ShortcutOverride makes Qt deliver the key as a plain KeyPress instead of
            // firing the shortcut. Triggering on KeyPress alone therefore copies once per press.
            // With nothing selected the action is disabled and trigger does nothing, but the key
            // is still consumed.
            if (event->type() == QEvent::KeyPress)
                acTextCopy->trigger();
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
