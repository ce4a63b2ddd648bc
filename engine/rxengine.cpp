/*
 * Describes the save formats the engine offers and holds the settings that go with them. The
 * formats are fixed tables, while the settings live in one process-wide state guarded by a mutex.
 * Start reads them from the registry and remembers where they came from; FilterSetup later lets
 * the user edit the PDF part, writing it back to that place and to the state. Filter details and
 * the dialog require a started engine, but looking up a filter by format does not.
 */
#include "engine/rxengine.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLineEdit>
#include <mutex>

#include "engine/rxmodel.h"
#include "platform/ui/dialogs.h"

namespace rx {
namespace {

// The row number is the index callers pass to GetRasterSaveFilterInfo, so reordering rows changes
// what an index means.
const SaveFilter kRaster[] = {
    {"Velmor TIFF", "Raster", "Tagged Image File Format", "tif", 24, false, true},
    {"Velmor BMP", "Raster", "Windows Bitmap Format", "bmp", 24, false, false},
    {"Velmor JPEG", "Raster", "JPEG File Interchange Format", "jpg", 24, false, false},
    {"Velmor PNG", "Raster", "Portable Network Graphics Format", "png", 24, false, false},
    {"Velmor PDF Raster", "Raster", "Acrobat PDF", "pdf", 24, true, true},
};
// The first row's name doubles as the registry key of the PDF settings in Start and FilterSetup.
// Moving or renaming it would lose touch with stored values.
const SaveFilter kVector[] = {
    {"Velmor PDF Vector", "Vector", "Acrobat PDF", "pdf", 0, true, false},
    {"Velmor SVG", "Vector", "Scalable Vector Graphics", "svg", 0, false, false},
    {"Velmor HPGL", "Vector", "HPGL Plot File", "plt", 0, false, false},
};
constexpr const char* kVersion = "1.0";

// The mutex guards all the other fields. The root and base are kept from Start so that FilterSetup
// writes where Start read.
struct State {
    std::mutex mutex;
    bool started = false;
    HKEY root = HKEY_CURRENT_USER;
    QString base;
    EngineSettings settings;
};
State& state()
{
    // Built on first use, which the language makes safe even when several threads arrive at once.
    static State s;
    return s;
}

// Absolute path of a key below the base key.
std::string keyOf(const QString& base, const char* sub)
{
    // Base "Software\App" and sub "Pdf" give "\Software\App\Pdf"; an empty base gives "\Pdf",
    // without a doubled backslash.
    const QString path = QLatin1Char('\\') + (base.isEmpty() ? QString() : base + QLatin1Char('\\')) + QLatin1String(sub);
    return path.toStdString();
}

bool readBool(TRegistry& reg, const char* name)
{
    // A missing value or one of another type counts as false; the type is tested before the read.
    return reg.ValueExists(name) && reg.GetDataType(name) == REG_DWORD && reg.ReadBool(name);
}

QString readString(TRegistry& reg, const char* name)
{
    const auto t = reg.GetDataType(name);
    // A missing value or one that is not a string yields an empty string.
    if (!t || (*t != REG_SZ && *t != REG_EXPAND_SZ))
        return QString();
    return QString::fromStdString(reg.ReadString(name));
}

// The array length is deduced, so one search serves both tables. The result points into a static
// table and stays valid; an unknown format gives null.
template <std::size_t N>
const SaveFilter* find(const SaveFilter (&table)[N], const QString& format)
{
    for (const SaveFilter& f : table)
        if (format.compare(QLatin1String(f.format), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// The indexing at the end relies on fail not returning. The started check comes first, so a
// stopped engine is reported even when the index is also wrong.
const SaveFilter& at(const SaveFilter* table, int count, int index, bool started)
{
    if (!started)
        fail(QStringLiteral("The engine is not started."));
    if (index < 0 || index >= count)
        fail(QStringLiteral("Save filter %1 does not exist.").arg(index));
    return table[index];
}

}  // namespace

const SaveFilter* rasterFilter(const QString& format) { return find(kRaster, format); }
const SaveFilter* vectorFilter(const QString& format) { return find(kVector, format); }

EngineSettings engineSettings()
{
    // The copy is made while the lock is held, so the caller gets a consistent set that later
    // changes don't touch.
    std::lock_guard lock(state().mutex);
    return state().settings;
}

}  // namespace rx

using namespace rx;

// Collects everything in a local copy and publishes it in one step at the end. The copy begins
// with defaults, so a repeated Start discards earlier settings.
void TRxEngine::Start(HKEY MainKey, const QString& BaseKey)
{
    EngineSettings s;
    // keyOf adds its own leading backslash, so one given by the caller is removed here.
    const QString base = BaseKey.startsWith(QLatin1Char('\\')) ? BaseKey.mid(1) : BaseKey;
    TRegistry reg(MainKey);
    // The CAD filters' font: a font file we can load replaces the default text font.
    for (const char* sub : {"RxFilterACAD", "RxFilterAutoCAD"}) {
        if (!reg.OpenKeyReadOnly(keyOf(base, sub)))
            continue;
        const QString font = readString(reg, "DefaultFont");
        // The first key that yields a loadable font wins; the second is consulted only while the
        // family is still empty.
        if (readBool(reg, "UseDefaultFont") && s.textFamily.isEmpty() && QFileInfo::exists(font)) {
            // Qt answers -1 for a file it cannot load. A file may hold several families, of which
            // the first is used.
            const int id = QFontDatabase::addApplicationFont(font);
            if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
                s.textFamily = QFontDatabase::applicationFontFamilies(id).front();
        }
        reg.CloseKey();
    }
    if (reg.OpenKeyReadOnly(keyOf(base, kVector[0].name))) {
        s.pdfTitle = readString(reg, "Title");
        s.pdfA = readBool(reg, "PdfA");
    }
    // Locked only now, so slow registry and font access does not hold up other threads.
    std::lock_guard lock(state().mutex);
    state().root = MainKey;
    state().base = base;
    state().settings = s;
    state().started = true;
}

void TRxEngine::Stop()
{
    // Only the flag changes: engineSettings still returns the last values after a stop.
    std::lock_guard lock(state().mutex);
    state().started = false;
}

bool TRxEngine::IsStarted() const
{
    std::lock_guard lock(state().mutex);
    return state().started;
}

// Reports 0 while stopped, so a caller looping over the count never asks for a filter.
int TRxEngine::NumRasterSaveFilters() const { return IsStarted() ? int(std::size(kRaster)) : 0; }
int TRxEngine::NumVectorSaveFilters() const { return IsStarted() ? int(std::size(kVector)) : 0; }

void TRxEngine::GetRasterSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                        QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup) const
{
    int multi = 0;
    GetRasterSaveFilterInfo2(index, sFilterName, sGroup, sFormat, sExtension, sVersion, nRasterBits, bSetup, multi);
}

void TRxEngine::GetRasterSaveFilterInfo2(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                         QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup,
                                         int& bMultiPage) const
{
    // The lookup and its checks come before the first output is assigned.
    const SaveFilter& f = at(kRaster, int(std::size(kRaster)), index, IsStarted());
    sFilterName = QLatin1String(f.name);
    sGroup = QLatin1String(f.group);
    sFormat = QLatin1String(f.format);
    sExtension = QLatin1String(f.extension);
    sVersion = QLatin1String(kVersion);
    nRasterBits = f.rasterBits;
    bSetup = f.setup ? 1 : 0;
    bMultiPage = f.multiPage ? 1 : 0;
}

void TRxEngine::GetVectorSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                        QString& sExtension, QString& sVersion, int& bSetup) const
{
    const SaveFilter& f = at(kVector, int(std::size(kVector)), index, IsStarted());
    sFilterName = QLatin1String(f.name);
    sGroup = QLatin1String(f.group);
    sFormat = QLatin1String(f.format);
    sExtension = QLatin1String(f.extension);
    sVersion = QLatin1String(kVersion);
    bSetup = f.setup ? 1 : 0;
}

void TRxEngine::FilterSetup(QWidget* ParentWindow, int X, int Y, const QString& Caption, const QString& FilterName)
{
    if (!IsStarted())
        fail(QStringLiteral("The engine is not started."));
    const SaveFilter* f = nullptr;
    // Generic because the two tables differ in length and therefore in type. The test on f keeps
    // the first match, with raster searched before vector.
    auto look = [&](const auto& table) {
        for (const SaveFilter& c : table)
            if (!f && FilterName.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
                f = &c;
    };
    look(kRaster);
    look(kVector);
    if (!f)
        fail(QStringLiteral("Unknown filter %1.").arg(FilterName));
    if (!f->setup)
        fail(QStringLiteral("The filter %1 has no settings.").arg(FilterName));

    // Both PDF filters share one set of PDF settings.
    HKEY root;
    QString base;
    {
        // Held just for the copy: engineSettings below takes the same non-recursive mutex, and the
        // dialog may stay open for long.
        std::lock_guard lock(state().mutex);
        root = state().root;
        base = state().base;
    }
    const std::string key = keyOf(base, kVector[0].name);
    EngineSettings cur = engineSettings();

    // The dialog lives on the stack and owns its controls, so they are destroyed with it on each
    // way out.
    QDialog dlg(ParentWindow);
    dlg.setWindowTitle(Caption);
    dlg.move(X, Y);
    auto* form = new QFormLayout(&dlg);
    auto* title = new QLineEdit(cur.pdfTitle, &dlg);
    auto* pdfa = new QCheckBox(QStringLiteral("Archive format (PDF/A-1b)"), &dlg);
    pdfa->setChecked(cur.pdfA);
    form->addRow(QStringLiteral("Document title:"), title);
    form->addRow(pdfa);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(buttons);
    // Anything but OK leaves both the registry and the state as they were.
    if (ui::ShowModal(dlg) != ui::mrOk)
        return;
    TRegistry reg(root);
    // Opened before the state is changed, so a failure here leaves the running settings alone.
    if (!reg.OpenKey(key, true))
        fail(QStringLiteral("The filter settings could not be stored."));
    reg.WriteString("Title", title->text().toStdString());
    reg.WriteBool("PdfA", pdfa->isChecked());
    // Sets just the two PDF fields, so the font family found by Start survives.
    std::lock_guard lock(state().mutex);
    state().settings.pdfTitle = title->text();
    state().settings.pdfA = pdfa->isChecked();
}
