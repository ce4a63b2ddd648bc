#pragma once
// The "OK", "Cancel" and help buttons under a viewer dialog. OK runs onOk (a dialog that checks
// its fields closes itself), Cancel rejects, the help button runs onHelp.
#include <QString>

#include <functional>

class QDialog;
class QBoxLayout;
class QHBoxLayout;
class QPushButton;

void AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& helpCaption, std::function<void()> onOk,
                      std::function<void()> onHelp);

// "OK" (default, accepts), "Cancel" (rejects) and, when help is given, "&Help" at the right of a
// row for the bottom of a dialog; the caller connects help.
QHBoxLayout* DialogButtonRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel, QPushButton** help);
