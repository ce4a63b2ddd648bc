/*
 * Asks for the name of a new print setting and for the level (local, common or project) that will
 * hold it. SetSettingLocationFilter decides from the filter, the level files and their lists which
 * radio buttons can be used. The file name setters only store their values, so call them before
 * the dialog is shown: the show and resize events build the captions from them. OK is refused
 * while the name is empty; after that the caller reads Name and SettingLocation and does the
 * saving itself.
 */
#include "viewer/print/formnewprintsetting.h"

#include "platform/ui/dialogs.h"
#include "viewer/print/printsettinglist.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/dialogbuttons.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kLocalCaption = "Local setting";
const char* const kCommonCaption = "Common setting";
const char* const kProjectCaption = "Project setting";

// A level may take a new setting when the filter holds it, its file may be written (no file
// named yet counts as writable) and its settings list is not read-only.
bool levelAvailable(const ESettingLocations& filter, ESettingLocation level)
{
    if (!filter.Contains(level))
        return false;
    const QString file = LevelFileName(level);
    if (!file.isEmpty() && !CanWriteFile(file))
        return false;
    // The list is fetched only after the filter and file tests have passed; a null list rules the
    // level out just as a read-only one does.
    const IXMLPrintSettingsType list = LevelSettings(level);
    return !list.IsNull() && !list.ReadOnly();
}

// Checks or unchecks one button of an exclusive group (unchecking the checked one empties it).
void setChecked(QRadioButton* button, bool checked)
{
    QButtonGroup* group = button->group();
    // An exclusive QButtonGroup ignores an attempt to uncheck its checked button, so exclusivity
    // is lifted for the change and restored right after it.
    group->setExclusive(false);
    button->setChecked(checked);
    group->setExclusive(true);
}

}  // namespace

bool IsDesktopHost(const QString& programFileName)
{
    // The comparison is exact and case-sensitive, on the bare file name without a folder, with or
    // without the .exe ending.
    return programFileName == QLatin1String("VelmorDesktop") || programFileName == QLatin1String("VelmorDesktop.exe");
}

TFrmNewPrintSetting::TFrmNewPrintSetting(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmNewPrintSetting"));
    setWindowTitle(QStringLiteral("New print setting"));
    setMinimumSize(330, 180);
    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edName = new QLineEdit(this);
    form->addRow(QStringLiteral("Name:"), edName);
    v->addLayout(form);
    rbLocal = new QRadioButton(QString::fromLatin1(kLocalCaption), this);
    rbCommon = new QRadioButton(QString::fromLatin1(kCommonCaption), this);
    rbProject = new QRadioButton(QString::fromLatin1(kProjectCaption), this);
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {rbLocal, rbCommon, rbProject}) {
        // The captions are fitted to the width; they must not widen the dialog.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        group->addButton(b);
        v->addWidget(b);
    }
    v->addStretch();
    AddDialogButtons(this, v, QStringLiteral("&Help"), [this] { okClick(); },
                     [] { ShowHelp(helpctx::kNewPrintSetting); });

    // This is the starting filter; a caller that also offers the project level passes its own
    // filter later. Whether the project button is visible depends on the host program alone, not
    // on the filter.
    SetSettingLocationFilter({slLocal, slCommon});
    rbProject->setVisible(IsDesktopHost(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

QString TFrmNewPrintSetting::Name() const { return edName->text(); }

void TFrmNewPrintSetting::SetName(const QString& value) { edName->setText(value); }

ESettingLocation TFrmNewPrintSetting::SettingLocation() const
{
    if (rbLocal->isChecked())
        return slLocal;
    if (rbCommon->isChecked())
        return slCommon;
    if (rbProject->isChecked())
        return slProject;
    return slNone;
}

void TFrmNewPrintSetting::SetSettingLocationFilter(const ESettingLocations& value)
{
    FSettingLocationFilter = value;
    // Each level is checked only when the one before it is not available.
    QRadioButton* previous = nullptr;
    for (auto [level, button] : {std::pair{slLocal, rbLocal}, {slCommon, rbCommon}, {slProject, rbProject}}) {
        const bool available = levelAvailable(value, level);
        button->setEnabled(available);
        if (available)
            setChecked(button, !previous || !previous->isEnabled());
        else
            setChecked(button, false);
        previous = button;
    }
}

void TFrmNewPrintSetting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edName->setFocus();
    for (QRadioButton* b : {rbLocal, rbCommon, rbProject})
        if (b->isEnabled()) {
            // Only the first enabled button, in the order local, common, project, is checked here;
            // the loop then stops.
            setChecked(b, true);
            break;
        }
    setCaptions();
}

void TFrmNewPrintSetting::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    setCaptions();
}

void TFrmNewPrintSetting::setCaptions()
{
    const std::pair<QRadioButton*, std::pair<const char*, const QString*>> levels[] = {
        {rbLocal, {kLocalCaption, &FLocalSettingsFileName}},
        {rbCommon, {kCommonCaption, &FCommonSettingsFileName}},
        {rbProject, {kProjectCaption, &FProjectSettingsFileName}},
    };
    for (const auto& [button, caption] : levels) {
        const QString plain = QString::fromLatin1(caption.first);
        const QString& file = *caption.second;
        // A level without a file name is disabled here and shows its plain caption. This method
        // never enables a button again; that is left to SetSettingLocationFilter.
        if (file.isEmpty()) {
            button->setEnabled(false);
            button->setText(plain);
            continue;
        }
        const QFontMetrics fm(button->font());
        // The file name gets what the plain caption and 35 pixels leave over. With a button 300
        // wide and a caption 80 wide, room is 300 - 80 - 35 = 185; on a very narrow button it is 0
        // instead of negative.
        const int room = std::max(0, button->width() - fm.horizontalAdvance(plain) - 35);
        button->setText(plain + QStringLiteral("  (") + fm.elidedText(file, Qt::ElideMiddle, room) + u')');
    }
}

void TFrmNewPrintSetting::okClick()
{
    // Only an empty name keeps the dialog open. An OK without a checked level goes through as
    // slNone, for which the print dialog saves nothing.
    if (edName->text().isEmpty()) {
        ui::MessageDlg("Please enter a name for the print setting", ui::mtError, {ui::mbOK});
        edName->setFocus();
        return;
    }
    accept();
}
