/*
 * Turns documents into raster or vector files through the module's own engine and converter.
 * SaveFilesAs loads the save-as setting, shows the dialog and packs the answers into a
 * TConvertJob; ConvertFiles walks that job, opens files that come without a document and hands
 * each one to ConvertDocument, which applies pens, builds the target name and picks the raster or
 * vector path. Failures travel up as exceptions and are caught per file in ConvertFiles.
 * GetConvertModule shares one instance, so its handlers and project file name carry over from one
 * run to the next.
 */
#include "viewer/print/dmoconvert.h"

#include "engine/rxdoc.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formconvertmultiplefiles.h"
#include "viewer/view/commandentries.h"
#include "viewer/print/dmsaveassetting.h"
#include "viewer/services/pentable.h"
#include "viewer/services/rxenginecontrol.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>

namespace {

// Rounds a dot count up, e.g. 1169.3 gives 1170. NaN, infinity, zero, negatives and values from
// 2e9 up give 0, which ConvertRasterSize takes as no usable size; the limit also keeps the cast
// within int.
int ceilDots(double v)
{
    return std::isfinite(v) && v > 0 && v < 2e9 ? int(std::ceil(v)) : 0;
}

// True means the caller must stop and leave the target alone. A target that does not exist raises
// no question; any answer other than Yes keeps the file.
bool keepExisting(const QString& destination)
{
    if (!QFileInfo::exists(destination))
        return false;
    return ui::MessageDlg(QStringLiteral("File '%1' already exists. Overwrite?").arg(destination), ui::mtConfirmation,
                          {ui::mbYes, ui::mbNo}) != ui::mrYes;
}

}  // namespace

TdmoConvert::~TdmoConvert() { StopRxEngine(RxEngine, this); }

TdmoConvert& GetConvertModule()
{
    static TdmoConvert module;
    return module;
}

// Works on text alone and touches no disk. With folder "out" and extension "pdf",
// "C:\plans\a.b.dwg" becomes "a.b.dwg", then "a.b", then "out/a.b.pdf". Without a separator the
// cut is -1, so the whole name is taken.
QString ConvertDestination(const QString& folder, const QString& localName, const QString& extension)
{
    // Names from Windows hosts may use either separator; only the last part is ours to use.
    const qsizetype cut = std::max(localName.lastIndexOf('/'), localName.lastIndexOf('\\'));
    QString name = localName.mid(cut + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // Only the last dot counts, and not one in first place: ".dwg" keeps its name instead of
    // becoming empty.
    if (dot > 0)
        name.truncate(dot);
    // Tested after the extension is gone, as cutting can itself leave a dot name: "..." is cut to
    // ".." and refused here.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    QString dir = folder;
    if (!dir.endsWith('/'))
        dir += '/';
    return dir + name + '.' + extension;
}

// Two separate paths: with the document size the result comes from page data and returns early, so
// aspect ratio and orientation apply only to a size typed into the setting. bpp and dpi are
// outputs too, because the fallback size replaces them.
QSize ConvertRasterSize(TRxDoc& doc, const TSaveAsSetting& setting, int& bpp, int& dpi)
{
    bpp = setting.bpp();
    dpi = setting.dpi();
    bool portrait = setting.IsPortrait();
    const bool aspect = setting.MaintainAspectRatio();
    int w = setting.Width(), h = setting.Height();
    if (setting.UseDocumentSize()) {
        QString name, compression;
        int pageDpi = 0;
        double scale = 0, tx = 0, ty = 0, pw = 0, ph = 0;
        try {
            doc.GetPageInfo(0, name, compression, pageDpi, scale, tx, ty, pw, ph);
        } catch (const std::exception&) {
            // A page that cannot be read must reach neither formula below; -1 fails both tests
            // even if scale was already filled in.
            pageDpi = -1;
        }
        const double dw = doc.Width(), dh = doc.Height();
        if (pageDpi > 0) {
            // A page with its own resolution is rescaled to the target one: 3300 dots at 200 dpi,
            // saved at 300 dpi, give 300 * 3300 / 200 = 4950.
            w = ceilDots(dpi * dw / pageDpi);
            h = ceilDots(dpi * dh / pageDpi);
        } else if (pageDpi == 0 && scale != 0) {
            // Without a page resolution the size is divided by the scale and taken as millimetres:
            // 508 at scale 2 is 254 mm, 10 inches, or 3000 dots at 300 dpi.
            w = ceilDots(dw / scale / 25.4 * dpi);
            h = ceilDots(dh / scale / 25.4 * dpi);
        } else {
            w = h = 0;
        }
        if (w <= 0 || h <= 0) {
            // One unusable side discards both, and depth and resolution are lowered along with the
            // size, so the caller's values from the setting no longer hold.
            w = 1024;
            h = 768;
            bpp = 1;
            dpi = 50;
        }
        return QSize(w, h);
    }
    const double dw = doc.Width(), dh = doc.Height();
    if (aspect && dw > 0 && dh > 0) {
        // A side of 1 marks the one to be worked out from the other. For a 420 x 297 document with
        // w = 1 and h = 1000, w becomes 1414. If both are 1, only the width is derived.
        if (w == 1)
            w = int(std::lround(h * dw / dh));
        else if (h == 1)
            h = int(std::lround(w * dh / dw));
    }
    // Orientation has the last word: the 1414 x 1000 above becomes 1000 x 1414 for portrait. It
    // must follow the ratio step, which needs width and height still matched to the document's
    // sides.
    if ((portrait && h < w) || (!portrait && w < h))
        std::swap(w, h);
    return QSize(w, h);
}

// Never returns null: without a readable file the caller gets a default-built setting.
std::unique_ptr<TSaveAsSetting> TdmoConvert::LoadSaveAsSetting()
{
    auto setting = std::make_unique<TSaveAsSetting>();
    try {
        // The scope object lives to the end of the try block, so it still stands while the
        // settings are read; without a project file it is given null.
        const TSaveAsHandlerScope handlers(
            ProjectSaveAsSettingsFileName.isEmpty() ? nullptr : &ProjectSaveAsSettingsFileName);
        const IXMLVelmor_Desktop_ConfigurationSaveAsType root = GetSaveAsSettingsModule().XmlSaveAs();
        if (!root.IsNull())
            setting->LoadFrom(root.SaveAsSetting());
    } catch (const std::exception&) {
        // A damaged file leaves the defaults.
    }
    return setting;
}

// Used when the caller brings no pen table. The document is changed only if the viewer settings
// exist and ask for pens on screen; the table is loaded completely before it is applied, so a
// failed load changes nothing.
void TdmoConvert::ApplyViewerPenTable(TRxDoc& doc)
{
    TdmoPrintSettings& settings = GetPrintSettingsModule();
    try {
        if (settings.ProjectViewerSettingsFileName().isEmpty() && settings.CommonViewerSettingsFileName().isEmpty())
            return;
        const IXMLVelmor_Desktop_ConfigurationType root = settings.XmlViewer();
        if (root.IsNull() || !root.UsePenTableOnScreen())
            return;
        TPenTable table;
        table.LoadFrom(root.ScreenPenTable());
        table.ApplyTo(doc);
    } catch (const std::exception&) {
        // A value that cannot be read leaves the document's own pens.
    }
}

// The size is settled before the overwrite question and the converter runs only after it, so a
// refusal costs no conversion. Failures are thrown, not shown.
bool TdmoConvert::ConvertToRaster(TRxDoc& doc, const QString& destination, const TSaveAsSetting* setting,
                                  const QString& format)
{
    // Owns the setting loaded here; it must live as long as the function, since the raw pointer
    // refers into it.
    std::unique_ptr<TSaveAsSetting> loaded;
    if (!setting) {
        loaded = LoadSaveAsSetting();
        setting = loaded.get();
    }
    int bpp = 1, dpi = 50;
    const QSize size = ConvertRasterSize(doc, *setting, bpp, dpi);
    RxConverter.SetUsePenTable(1);
    const ui::WaitCursor wait;
    if (keepExisting(destination))
        return false;
    try {
        // Formats that hold several pages need the converter's multi-page call; the others go
        // through the single fitted one with the same size, depth and resolution.
        if (IsMultiPageRasterFormat(format, RxEngine))
            RxConverter.RasterFileMP(destination, &doc, format, size.width(), size.height(), bpp, 0xFFFFFF, dpi, 0, 0,
                                     0, 0, 0);
        else
            RxConverter.RasterFileFit(destination, &doc, format, size.width(), size.height(), bpp, 0xFFFFFF, dpi);
    } catch (const EOleException& e) {
        // Rethrown under the same type, so handlers for EOleException still match, but with the
        // document's name in the message.
        throw EOleException(QStringLiteral("Could not convert %1 to raster file.\nMessage: %2")
                                .arg(doc.LocalName(), QString::fromUtf8(e.what()))
                                .toStdString());
    }
    if (OnDocumentConverted)
        OnDocumentConverted(doc.LocalName(), destination);
    return true;
}

// An empty destination or format gives false without a message, the same result as a kept target;
// a document of the wrong type throws instead.
bool TdmoConvert::ConvertToVector(TRxDoc& doc, const QString& destination, const QString& format)
{
    if (destination.isEmpty() || format.isEmpty())
        return false;
    RxConverter.SetUsePenTable(1);
    const ui::WaitCursor wait;
    if (doc.type_() != 3)
        throw EInvalidFormatError(
            QStringLiteral("Could not convert %1 to vector file.\nDocument has invalid format.")
                .arg(doc.LocalName())
                .toStdString());
    if (keepExisting(destination))
        return false;
    struct Converted {
        TdmoConvert& m;
        TRxDoc& doc;
        const QString& destination;
        ~Converted()
        {
            if (m.OnDocumentConverted)
                m.OnDocumentConverted(doc.LocalName(), destination);
        }
    } converted{*this, doc, destination};
    try {
        // The source is tested before the target: a plt file takes the 1016 transform even when
        // the format is Acrobat PDF. Other sources use the 25.4 transform for PDF and a plain save
        // for the rest. Both comparisons ignore case.
        if (QFileInfo(doc.LocalName()).suffix().compare(QLatin1String("plt"), Qt::CaseInsensitive) == 0)
            RxConverter.VectorSaveTransform(destination, &doc, format, 1016, 1.0, 0.0);
        else if (format.compare(QLatin1String("Acrobat PDF"), Qt::CaseInsensitive) != 0)
            RxConverter.VectorSave(destination, &doc, format);
        else
            RxConverter.VectorSaveTransform(destination, &doc, format, 25.4, 1.0, 0.0);
    } catch (const EOleException& e) {
        throw EOleException(QStringLiteral("Could not convert %1 to vector file.\nMessage: %2")
                                .arg(doc.LocalName(), QString::fromUtf8(e.what()))
                                .toStdString());
    }
    return true;
}

// Pens go on before the conversion, as the converter draws from the document itself. The return
// value is that of the raster or vector call, false when nothing was written.
bool TdmoConvert::ConvertDocument(const QString& format, TRxDoc& doc, const QString& extension,
                                  const TPenTable* penTable, const QString& folder, const TSaveAsSetting* setting,
                                  bool rasterize)
{
    if (penTable) {
        penTable->ApplyTo(doc);
        RxConverter.SetMonoDisplay(penTable->Monochrome() ? 1 : 0);
    } else {
        ApplyViewerPenTable(doc);
    }
    const QString destination = ConvertDestination(folder, doc.LocalName(), extension);
    // Without a name the target would be just the folder and an extension, so the file is refused;
    // ConvertFiles reports it and goes on.
    if (destination.isEmpty())
        throw Exception(
            QStringLiteral("The file name of %1 gives no name to convert to.").arg(doc.LocalName()).toStdString());
    return rasterize ? ConvertToRaster(doc, destination, setting, format) : ConvertToVector(doc, destination, format);
}

int TdmoConvert::SaveFilesAs(QStringList& AFiles, std::vector<TRxDoc*>& ADocs,
                             const QString& AProjectSaveAsSettingsFilename, const TPenTable* ACurrentPenTable,
                             QWidget* AParent)
{
    RestartRxEngine(RxEngine, this);
    // Must be set before the dialog is built, because LoadSaveAsSetting reads it from the module.
    ProjectSaveAsSettingsFileName = AProjectSaveAsSettingsFilename;
    TFrmConvertMultipleFiles dialog(AParent, LoadSaveAsSetting(), ShowHelpButton);
    dialog.SetFilesToConvert(AFiles, ADocs);
    // The first file's folder is the proposed target; front() needs a list that is not empty.
    if (!AFiles.isEmpty())
        dialog.SetFolder(QFileInfo(AFiles.front()).absolutePath());
    // Returning here leaves AFiles and ADocs as the caller passed them.
    if (ui::ShowModal(dialog) != ui::mrOk)
        return -1;
    TConvertJob job;
    dialog.GetFilesToConvert(job.files, job.docs);
    AFiles = job.files;
    ADocs = job.docs;
    job.folder = dialog.TargetFolder();
    job.format = dialog.TargetFormat();
    job.extension = dialog.TargetExtension();
    job.rasterize = dialog.Rasterize();
    job.setting = dialog.SaveAsSetting();
    job.penTable = ACurrentPenTable;
    if (const TdmoPrint* print = GetPrintModule())
        job.activeLayout = print->ActiveLayoutInViewer;
    job.pdfFilterName = dialog.GetFilterName();
    // The job points to the dialog, which therefore has to stay alive until ConvertFiles returns.
    job.setupParent = &dialog;
    return ConvertFiles(job);
}

// Each file has its own try block, so one failure does not stop the rest. Of three files, one kept
// by the user and one failing, the result is 1.
int TdmoConvert::ConvertFiles(const TConvertJob& job)
{
    StartRxEngine(RxEngine, this);
    int done = 0;
    // Starting as true when there is no filter name switches the set-up off for the whole run.
    bool setupShown = job.pdfFilterName.isEmpty();
    for (qsizetype i = 0; i < job.files.size(); ++i) {
        const QString& file = job.files[i];
        bool abort = false;
        if (OnFileProgress) {
            OnFileProgress(file, abort);
            if (abort)
                break;
        }
        if (!setupShown && job.extension.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
            // Marked before the call, so a set-up that throws is not tried again for the next
            // file.
            setupShown = true;
            try {
                const QPoint at = job.setupParent ? job.setupParent->pos() : QPoint();
                RxEngine.FilterSetup(job.setupParent, at.x(), at.y(), QStringLiteral("Filter Setup"), job.pdfFilterName);
            } catch (const std::exception&) {
                // A filter without settings, or settings that cannot be stored: convert as they are.
            }
        }
        try {
            // docs may be shorter than files; a missing entry counts as null and the file is
            // opened here. A given document belongs to the caller and is not closed.
            TRxDoc* given = std::size_t(i) < job.docs.size() ? job.docs[std::size_t(i)] : nullptr;
            bool converted = false;
            if (given) {
                converted = ConvertDocument(job.format, *given, job.extension, job.penTable, job.folder, job.setting,
                                            job.rasterize);
            } else {
                TRxDoc doc;
                doc.Open(file);
                // The viewer's layout index means something only for the document it shows, so a
                // run of several files leaves each at its own layout.
                if (job.files.size() == 1 && job.activeLayout >= 0)
                    doc.SetActiveLayout(job.activeLayout);
                converted =
                    ConvertDocument(job.format, doc, job.extension, job.penTable, job.folder, job.setting, job.rasterize);
                doc.Close();
            }
            done += converted ? 1 : 0;
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            // Only a handler can set abort; after the error box the run continues.
            if (OnError)
                OnError(file, message, abort);
            else
                ui::MessageDlg(message, ui::mtError, {ui::mbOK});
            if (abort)
                break;
        }
    }
    return done;
}

void InstallConvertEntry()
{
    CommandEntries().ConvertFiles = [](const TConvertRequest& r) {
        // Copies, because SaveFilesAs rewrites both lists with what the dialog returned, while the
        // request is const.
        QStringList files = r.files;
        std::vector<TRxDoc*> docs = r.docs;
        GetConvertModule().SaveFilesAs(files, docs, r.saveAsSettingsFileName, r.penTable, r.parent);
    };
}
