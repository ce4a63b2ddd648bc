/*
 * Shows a small fixed-size dialog for picking one of three languages and stores the pick under one
 * program's path. When the window becomes active, changeEvent calls FormActivate, which builds
 * that path and selects the row matching the stored code. OK writes the selected row's code back
 * under the same path, while Cancel closes without writing. The path is set in FormActivate alone,
 * so btnOKClick relies on an activation having come first.
 */
#include "langselect/formmain.h"

#include "langselect/language.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <exception>

namespace {

// Rows of the list and the codes they store.
const char* const kLanguageCodes[] = {"", "SVE", "ENU"};

}  // namespace

TFormMain::TFormMain(QString programFolder, QWidget* parent) : QDialog(parent), programFolder_(std::move(programFolder))
{
    setObjectName("FormMain");
    setWindowTitle("Velmor desktop Language Selector");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(320, 116);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(14);
    setFont(font);

    Label1 = new QLabel("Select language:", this);
    Label1->setObjectName("Label1");
    // The label sizes itself to its text: the fallback font is wider than the original one.
    Label1->setGeometry(10, 10, std::max(101, Label1->sizeHint().width()), 16);

    cbLang = new QComboBox(this);
    cbLang->setObjectName("cbLang");
    cbLang->setGeometry(10, 34, 306, 24);
    cbLang->setEditable(false);
    // The rows must keep the order of kLanguageCodes and of the indexes in FormActivate: row 1 is
    // SVE in all three places.
    cbLang->addItems({"*, System selected", "SVE, Swedish", "ENU, English"});

    btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(118, 74, 92, 31);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &TFormMain::btnOKClick);

    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(218, 75, 92, 31);
    // An auto-default button takes over Enter while it has the focus; without that, Enter still
    // means OK.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &TFormMain::btnCancelClick);

    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TFormMain::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Every activation, not only the first, so the window always shows what is stored.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // Qt event handlers must not let exceptions escape into the event loop, so a failed read
        // ends here as a message.
        try {
            FormActivate();
        } catch (const std::exception& e) {
            ui::ShowException(QString::fromUtf8(e.what()));
        }
    }
}

void TFormMain::FormActivate()
{
    // Set before the read, which may throw, so that OK has a path to write to even then.
    sVelmorJrName = programFolder_ + "/" + "VelmorDesktop.exe";
    // Upper case lets a stored "sve" match too. Any code other than the two known ones selects row
    // 0.
    const QString code = QString::fromStdString(langselect::ReadLanguage(sVelmorJrName.toStdString())).toUpper();
    if (code == "SVE")
        cbLang->setCurrentIndex(1);
    else if (code == "ENU")
        cbLang->setCurrentIndex(2);
    else
        cbLang->setCurrentIndex(0);
}

void TFormMain::btnOKClick()
{
    const int row = cbLang->currentIndex();
    // A combo box without a selection reports -1; nothing is written then and the dialog just
    // closes as accepted.
    if (row >= 0 && row < static_cast<int>(std::size(kLanguageCodes))) {
        bool written = false;
        QString detail;
        try {
            written = langselect::WriteLanguage(sVelmorJrName.toStdString(), kLanguageCodes[row]);
        } catch (const std::exception& e) {
            detail = "\n" + QString::fromUtf8(e.what());
        }
        if (!written) {
            // Nothing was stored: say so and keep the window open to try again or cancel.
            ui::MessageDlg("The language could not be saved." + detail, ui::mtError, {ui::mbOK});
            return;
        }
    }
    accept();
}

// Esc and the window's close button end here too (reject).
void TFormMain::btnCancelClick()
{
    reject();
}
