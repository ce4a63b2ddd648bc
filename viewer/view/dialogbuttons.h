#pragma once
// The "OK", "Cancel" and help buttons under a viewer dialog. OK runs onOk (a dialog that checks
// its fields closes itself), Cancel rejects, the help button runs onHelp.
#include <QString>

#include <functional>

class QDialog;
class QBoxLayout;

void AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& helpCaption, std::function<void()> onOk,
                      std::function<void()> onHelp);
