/*
 * Builds the settings dialog and carries its values between the widgets and the stored settings.
 * The constructor lays out three tabs, connects the signals and loads the Redlining page; the
 * General and Snap pages are loaded on first display, when showEvent calls FormShow. From then on
 * small handlers keep dependent widgets in step, such as "All" with the five snap kinds.
 * btnOKClick does the saving: it first checks the two width fields, then writes the values of each
 * page and closes the dialog.
 */
#include "viewer/view/formconfigurationdialog.h"

#include "platform/ui/dialogs.h"
#include "platform/win/rtl.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/configurationvalues.h"
#include "viewer/view/dialogbuttons.h"
#include "viewer/view/framerededitgeneral.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The value saved when "All" is ticked. It is a marker and not a sum of the kinds' values, so
// FormShow has to test for it before taking a stored number apart.
constexpr int kSnapAll = 65535;
// The sum with each kind ticked, 271. EncodedSnapTypes yields it when the five kinds are ticked
// one by one while "All" is not, and FormShow reads it back as "All".
constexpr int kSnapAllKinds = 1 + 2 + 4 + 8 + 256;

}  // namespace

// The values live with the viewer's other readers of the Settings key.
bool TFrmConfiguration::GetReversedMouseZoom() { return configuration::GetReversedMouseZoom(); }
void TFrmConfiguration::SetReversedMouseZoom(bool AValue) { configuration::SetReversedMouseZoom(AValue); }
TRasterDrawMetods TFrmConfiguration::GetRasterDrawMethod() { return configuration::GetRasterDrawMethod(); }
void TFrmConfiguration::SetRasterDrawMethod(TRasterDrawMetods AMethod) { configuration::SetRasterDrawMethod(AMethod); }

// The signals are connected before the stored values are loaded, so a value that changes a widget
// already runs its handler. The snap boxes keep their unticked start state until FormShow.
TFrmConfiguration::TFrmConfiguration(QWidget* owner, bool ARedliningFunctionsEnabled) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Velmor Viewer Configuration"));
    setMinimumSize(502, 519);
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    layout->addWidget(Pages);

    tsGeneral = new QWidget;
    auto* general = new QVBoxLayout(tsGeneral);
    cbReverseMouseZoom = new QCheckBox(QStringLiteral("Inverted zoom direction in viewer window"), tsGeneral);
    general->addWidget(cbReverseMouseZoom);
    auto* raster = new QGroupBox(QStringLiteral("Scaled Raster Operation"), tsGeneral);
    auto* rasterLayout = new QVBoxLayout(raster);
    const char* rasterItems[] = {"Normal", "Scale to gray", "Preserve black"};
    for (int i = 0; i < 3; ++i) {
        rgScaledRasterOperation[i] = new QRadioButton(QString::fromUtf8(rasterItems[i]), raster);
        rasterLayout->addWidget(rgScaledRasterOperation[i]);
    }
    general->addWidget(raster);
    general->addStretch();
    Pages->addTab(tsGeneral, QStringLiteral("General"));

    tsSnap = new QWidget;
    auto* snapPage = new QVBoxLayout(tsSnap);
    auto* snap = new QGroupBox(QStringLiteral("Snapping"), tsSnap);
    auto* snapGrid = new QGridLayout(snap);
    cbEnableSnapping = new QCheckBox(QStringLiteral("Enable snapping"), snap);
    snapGrid->addWidget(cbEnableSnapping, 0, 0, 1, 3);
    lbSnapTolerance = new QLabel(QStringLiteral("Snap tolerance:"), snap);
    snapGrid->addWidget(lbSnapTolerance, 1, 0);
    edSnapTolerance = new QLineEdit(snap);
    snapGrid->addWidget(edSnapTolerance, 1, 1);
    snapGrid->addWidget(new QLabel(QStringLiteral("(screen pixels)"), snap), 1, 2);
    lbSnapTo = new QLabel(QStringLiteral("Snap to:"), snap);
    snapGrid->addWidget(lbSnapTo, 2, 0);
    cbxNearest = new QCheckBox(QStringLiteral("Nearest"), snap);
    cbxEndpoint = new QCheckBox(QStringLiteral("Endpoint"), snap);
    cbxMidpoint = new QCheckBox(QStringLiteral("Midpoint"), snap);
    cbxCenter = new QCheckBox(QStringLiteral("Center"), snap);
    cbxVertex = new QCheckBox(QStringLiteral("Vertex"), snap);
    cbxAll = new QCheckBox(QStringLiteral("All"), snap);
    int r = 2;
    for (QCheckBox* b : {cbxNearest, cbxEndpoint, cbxMidpoint, cbxCenter, cbxVertex, cbxAll})
        snapGrid->addWidget(b, r++, 1);
    snapPage->addWidget(snap);
    snapPage->addStretch();
    Pages->addTab(tsSnap, QStringLiteral("Snap"));

    tsRedlining = new QWidget;
    auto* red = new QVBoxLayout(tsRedlining);
    FraRedEditGeneral = new TFraRedEditGeneral(tsRedlining);
    FraRedEditGeneral->SetRubberVisible(true);
    red->addWidget(FraRedEditGeneral);
    auto* options = new QGroupBox(QStringLiteral("Options"), tsRedlining);
    auto* optionsLayout = new QVBoxLayout(options);
    cbxTransparancy = new QCheckBox(QStringLiteral("Draw with transparancy"), options);
    optionsLayout->addWidget(cbxTransparancy);
    red->addWidget(options);
    auto* files = new QGroupBox(QStringLiteral("File settings"), tsRedlining);
    auto* filesGrid = new QGridLayout(files);
    filesGrid->addWidget(new QLabel(QStringLiteral("Markup folder type:"), files), 0, 0);
    cbMarkupFolderType = new QComboBox(files);
    // The position in this list is the number that is stored, and updateFolderControls tests for 0
    // and 2, so reordering the entries would change what saved settings mean.
    cbMarkupFolderType->addItems({QStringLiteral("Same as viewed file"), QStringLiteral("Subfolder to viewed file"),
                                  QStringLiteral("Separate markup folder")});
    filesGrid->addWidget(cbMarkupFolderType, 0, 1, 1, 2);
    lbFolder = new QLabel(QStringLiteral("Folder or subfolder:"), files);
    filesGrid->addWidget(lbFolder, 1, 0);
    edFolder = new QLineEdit(files);
    filesGrid->addWidget(edFolder, 1, 1);
    btnGetFolder = new QPushButton(QStringLiteral("..."), files);
    btnGetFolder->setToolTip(QStringLiteral("Select folder for redline files"));
    filesGrid->addWidget(btnGetFolder, 1, 2);
    // Loaded and saved, not offered.
    auto* fileTypeLabel = new QLabel(QStringLiteral("Markup file type:"), files);
    cbMarkupFileType = new QComboBox(files);
    // Here too the index is the stored number; updateFileTypeControls takes 0 to be the single
    // file entry.
    cbMarkupFileType->addItems(
        {QStringLiteral("Single file (XCM)"), QStringLiteral("000-999"), QStringLiteral("X00-XZZ")});
    lbFileExt = new QLabel(QStringLiteral("Single file extension:"), files);
    edFileExt = new QLineEdit(QStringLiteral("XCM"), files);
    for (QWidget* w : std::initializer_list<QWidget*>{fileTypeLabel, cbMarkupFileType, lbFileExt, edFileExt})
        w->hide();
    red->addWidget(files);
    red->addStretch();
    Pages->addTab(tsRedlining, QStringLiteral("Redlining"));
    // The page is hidden, not left out: its widgets exist either way, so loading, the width check
    // and saving in btnOKClick run the same with redlining off.
    Pages->setTabVisible(Pages->indexOf(tsRedlining), ARedliningFunctionsEnabled);

    AddDialogButtons(this, layout, QStringLiteral("Help"), [this] { btnOKClick(); }, [this] { btnHelpClick(); });
    connect(cbEnableSnapping, &QCheckBox::toggled, this, &TFrmConfiguration::updateSnapControls);
    connect(cbxAll, &QCheckBox::toggled, this, &TFrmConfiguration::allClicked);
    for (QCheckBox* b : {cbxNearest, cbxEndpoint, cbxMidpoint, cbxCenter, cbxVertex})
        connect(b, &QCheckBox::toggled, this, [this, b] { snapKindClicked(b); });
    connect(cbMarkupFolderType, &QComboBox::currentIndexChanged, this, &TFrmConfiguration::updateFolderControls);
    connect(cbMarkupFileType, &QComboBox::currentIndexChanged, this, &TFrmConfiguration::updateFileTypeControls);
    connect(btnGetFolder, &QPushButton::clicked, this, &TFrmConfiguration::btnGetFolderClick);

    // Gives the group a selection from the start; FormShow replaces it with the stored method.
    rgScaledRasterOperation[0]->setChecked(true);
    Pages->setCurrentWidget(tsGeneral);
    FraRedEditGeneral->InitFromReg();
    TVelmorViewerRegister reg;
    cbxTransparancy->setChecked(reg.Marker() != 0);
    cbMarkupFileType->setCurrentIndex(reg.MarkupFileType());
    cbMarkupFolderType->setCurrentIndex(reg.MarkupFolderType());
    edFolder->setText(reg.MarkupFolder());
    // Called directly because currentIndexChanged is silent when the index stays the same. A
    // filled combo box already stands at 0, so a stored 0 would otherwise leave the folder field
    // and its button enabled.
    updateFolderControls();
    updateFileTypeControls();
}

// Loads the stored values on the first show only. A dialog that is hidden and shown again keeps
// what the user has entered so far.
void TFrmConfiguration::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_)
        FormShow();
    shown_ = true;
}

void TFrmConfiguration::FormShow()
{
    cbReverseMouseZoom->setChecked(GetReversedMouseZoom());
    // The stored method is used directly as an array index, so the enum's values must match the
    // order of the three buttons and stay within 0 to 2.
    rgScaledRasterOperation[GetRasterDrawMethod()]->setChecked(true);
    TVelmorViewerRegister reg;
    cbEnableSnapping->setChecked(reg.EnableSnap());
    try {
        edSnapTolerance->setText(QString::number(reg.SnapTolerance()));
    } catch (const std::exception&) {
        // If the tolerance can't be read, the field starts at 200 and the rest of the page still
        // loads.
        edSnapTolerance->setText(QStringLiteral("200"));
    }
    // A stored number other than the two "All" forms is taken apart from the largest kind down,
    // each step relying on the remainder of the one before. For 261: above 255 ticks Vertex and
    // leaves 5, above 3 ticks Midpoint and leaves 1, above 0 ticks Nearest. Center and Endpoint
    // stay as they are. Changing the order of the tests would break this.
    int types = reg.SnapToTypes();
    // Boxes are only ever checked here, never unchecked.
    if (types == kSnapAll || types == kSnapAllKinds) {
        // Ticking "All" fires toggled, and allClicked then ticks the five kinds.
        cbxAll->setChecked(true);
    } else {
        if (types > 255) {
            cbxVertex->setChecked(true);
            types -= 256;
        }
        if (types > 7) {
            cbxCenter->setChecked(true);
            types -= 8;
        }
        if (types > 3) {
            cbxMidpoint->setChecked(true);
            types -= 4;
        }
        if (types > 1) {
            cbxEndpoint->setChecked(true);
            types -= 2;
        }
        if (types > 0)
            cbxNearest->setChecked(true);
    }
    // Needed when snapping is stored as off: the box is already unticked then, so setChecked sends
    // no signal and the controls would stay enabled.
    updateSnapControls();
}

// Changes only whether the controls can be used. Their ticks and text survive switching snapping
// off, and btnOKClick still saves them.
void TFrmConfiguration::updateSnapControls()
{
    const bool on = cbEnableSnapping->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lbSnapTolerance, edSnapTolerance, lbSnapTo, cbxNearest,
                                                      cbxEndpoint, cbxMidpoint, cbxCenter, cbxVertex, cbxAll})
        w->setEnabled(on);
}

// Works in one direction: ticking "All" ticks each kind, while unticking it leaves them alone. The
// early return also matters when snapKindClicked clears "All", since the other kinds must then
// keep their ticks.
void TFrmConfiguration::allClicked()
{
    if (!cbxAll->isChecked())
        return;
    for (QCheckBox* b : {cbxNearest, cbxEndpoint, cbxMidpoint, cbxCenter, cbxVertex})
        b->setChecked(true);
}

// Unticking one kind means "All" no longer holds. With everything ticked, unticking Center clears
// "All" and EncodedSnapTypes gives 1 + 2 + 4 + 256 = 263. Ticking the last missing kind does not
// tick "All" by itself.
void TFrmConfiguration::snapKindClicked(QCheckBox* box)
{
    if (!box->isChecked())
        cbxAll->setChecked(false);
}

// "All" wins over the single boxes. Otherwise the values must match those FormShow subtracts; no
// tick at all gives 0. Whether snapping is enabled plays no part, as that is stored separately.
int TFrmConfiguration::EncodedSnapTypes() const
{
    if (cbxAll->isChecked())
        return kSnapAll;
    return (cbxNearest->isChecked() ? 1 : 0) + (cbxEndpoint->isChecked() ? 2 : 0) +
           (cbxMidpoint->isChecked() ? 4 : 0) + (cbxCenter->isChecked() ? 8 : 0) + (cbxVertex->isChecked() ? 256 : 0);
}

// Type 0 needs no folder, so the text is disabled. Type 1 takes a subfolder name typed by hand,
// and only type 2, a separate folder, can be picked with the browse button.
void TFrmConfiguration::updateFolderControls()
{
    const int type = cbMarkupFolderType->currentIndex();
    lbFolder->setEnabled(type != 0);
    edFolder->setEnabled(type != 0);
    btnGetFolder->setEnabled(type == 2);
}

void TFrmConfiguration::updateFileTypeControls()
{
    const bool single = cbMarkupFileType->currentIndex() == 0;
    lbFileExt->setEnabled(single);
    edFileExt->setEnabled(single);
}

// The current text is passed to the folder selection, and an empty answer leaves the field
// untouched.
void TFrmConfiguration::btnGetFolderClick()
{
    const QString folder = ui::SelectFolder({this, QStringLiteral("Select folder to save redlines in"), edFolder->text()});
    if (!folder.isEmpty())
        edFolder->setText(folder);
}

// Turns the radio buttons back into the number FormShow used as index; 0, the first button, is the
// answer if none is checked.
int TFrmConfiguration::rasterIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (rgScaledRasterOperation[i]->isChecked())
            return i;
    return 0;
}

// Saves and closes, or refuses. A refusal shows a message and returns normally, without an
// exception, so the dialog stays open for correction.
void TFrmConfiguration::btnOKClick()
{
    // The widths are checked before anything is written, so a refusal leaves every value as it was.
    for (QLineEdit* width : {FraRedEditGeneral->edWidth, FraRedEditGeneral->edRubberWidth}) {
        // Only receives the parsed number; the check is whether the text is an integer, with no
        // range test here.
        std::int32_t v = 0;
        if (!rtl::TryStrToInt(width->text().toStdString(), v)) {
            // The page must be in front before its field can take the focus.
            Pages->setCurrentWidget(tsRedlining);
            ui::MessageDlg(QStringLiteral("'%1' is not a valid integer value").arg(width->text()), ui::mtError,
                           {ui::mbOK});
            width->setFocus();
            return;
        }
    }
    SetReversedMouseZoom(cbReverseMouseZoom->isChecked());
    SetRasterDrawMethod(static_cast<TRasterDrawMetods>(rasterIndex()));
    TVelmorViewerRegister reg;
    reg.SetEnableSnap(cbEnableSnapping->isChecked());
    reg.SetSnapToTypes(EncodedSnapTypes());
    // Unlike the widths, a tolerance that is not an integer does not stop the save: the stored
    // tolerance stays and the other values are written.
    std::int32_t tolerance = 0;
    if (rtl::TryStrToInt(edSnapTolerance->text().toStdString(), tolerance))
        reg.SetSnapTolerance(tolerance);
    FraRedEditGeneral->SaveToReg();
    reg.SetMarker(cbxTransparancy->isChecked() ? 1 : 0);
    reg.SetMarkupFileType(cbMarkupFileType->currentIndex());
    reg.SetMarkupFolderType(cbMarkupFolderType->currentIndex());
    reg.SetMarkupFolder(edFolder->text());
    // The button callback has to close the dialog itself, which is why the early return above
    // keeps it open.
    done(ui::mrOk);
}

// General has its own help topic; the Snap and Redlining pages share the other.
void TFrmConfiguration::btnHelpClick()
{
    ShowHelp(Pages->currentWidget() == tsGeneral ? helpctx::kConfigurationGeneral
                                                   : helpctx::kConfigurationSnapRedlining);
}
