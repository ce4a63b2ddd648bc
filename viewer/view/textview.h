#pragma once
// The frame's read-only rich-text view with its text commands (select all, copy, wrap; cut and
// paste exist but stay hidden) and their popup menu. Copies go through the platform clipboard.
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QTextEdit;
class QWidget;

class TTextView : public QObject {
    Q_OBJECT
public:
    // The view is made as a child of parent; the actions belong to the view widget, so their
    // shortcuts work only while it has the focus.
    explicit TTextView(QWidget* parent);

    // Clears the view and shows the file: RTF through our reader, anything else as plain text.
    // "" when all of it is shown; else why it is not, or not all of it.
    QString LoadFile(const QString& Filename);
    void Clear();

    void UpdateTextSelection();

    QTextEdit* reText = nullptr;
    QMenu* PopupMenuText = nullptr;
    QAction* acTextSelectAll = nullptr;
    QAction* acTextCopy = nullptr;
    QAction* acTextCut = nullptr;
    QAction* acTextPaste = nullptr;
    QAction* acTextWrap = nullptr;

    // The host's handler when the view gets the focus.
    std::function<void()> OnEnter;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reTextEnter();
    void acTextCopyExecute();
    void acTextWrapExecute();
};
