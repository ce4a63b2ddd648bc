/*
 * Builds the button rows of dialogs in two ways. AddDialogButtons appends a button box to a given
 * layout and leaves closing on OK to the callback, while DialogButtonRow returns a plain row whose
 * OK accepts at once.
 */
#include "viewer/view/dialogbuttons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>

void AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& helpCaption, std::function<void()> onOk,
                      std::function<void()> onHelp)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* help = buttons->addButton(helpCaption, QDialogButtonBox::HelpRole);
    layout->addWidget(buttons);
    // The dialog is the context object of the connection, so Qt drops it when the dialog is
    // destroyed and the callback cannot run afterwards.
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, std::move(onHelp));
}

QHBoxLayout* DialogButtonRow(QDialog* d, QPushButton*& ok, QPushButton*& cancel, QPushButton** help)
{
    // The row starts without a parent; the layout the caller adds it to takes ownership. The
    // buttons belong to the dialog from the start.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), d);
    row->addWidget(ok);
    row->addWidget(cancel);
    if (help) {
        *help = new QPushButton(QStringLiteral("&Help"), d);
        row->addWidget(*help);
    }
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return row;
}
