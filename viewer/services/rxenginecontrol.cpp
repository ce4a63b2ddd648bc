/*
 * Keeps one process-wide record for a document engine: whether it may run, whether it runs, who
 * uses it, and the markup object and e-mail manager tied to it. A start request lists its user and
 * starts the engine if needed; a stop request removes the user and stops the engine once none is
 * left. The engine itself is not recorded, so callers pass it in. The TRxEngine overloads wrap it
 * in a short-lived adapter and forward to the IRxEngineCalls overloads, which hold the logic.
 */
#include "viewer/services/rxenginecontrol.h"

#include "engine/rxengine.h"
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/emailmanager.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Holds only a reference, so the wrapped engine must outlive the adapter. The forwarding overloads
// create one on the stack for each call.
class EngineRef final : public IRxEngineCalls {
public:
    explicit EngineRef(TRxEngine& e) : e_(e) {}
    void Start(HKEY MainKey, const QString& BaseKey) override { e_.Start(MainKey, BaseKey); }
    void Stop() override { e_.Stop(); }
    int NumRasterSaveFilters() override { return e_.NumRasterSaveFilters(); }
    int NumVectorSaveFilters() override { return e_.NumVectorSaveFilters(); }
    void GetRasterSaveFilterInfo(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& b,
                                 int& s) override
    {
        e_.GetRasterSaveFilterInfo(i, n, g, f, e, v, b, s);
    }
    void GetVectorSaveFilterInfo(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& s) override
    {
        e_.GetVectorSaveFilterInfo(i, n, g, f, e, v, s);
    }
    void GetRasterSaveFilterInfo2(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& b, int& s,
                                  int& m) override
    {
        e_.GetRasterSaveFilterInfo2(i, n, g, f, e, v, b, s, m);
    }

private:
    TRxEngine& e_;
};

struct EngineState {
    bool enabled = false;
    bool started = false;
    std::optional<std::vector<const void*>> users;
    std::shared_ptr<TRxRedline> redline;
    std::shared_ptr<TEmailManager> email;
};

EngineState& state()
{
    static EngineState s;
    return s;
}

const QString kFiltersKey = QStringLiteral("Software\\Vevidare\\RxFilters");

void startEngine(IRxEngineCalls& engine, const void* user, bool restart)
{
    EngineState& s = state();
    if (!s.enabled)
        return;
    // Listed even when the engine already runs, because StopRxEngine looks at the remaining users
    // before it stops anything. While disabled, this line is not reached and the user stays
    // unlisted.
    AddRxEngineUser(user);
    if (s.started && !restart)
        return;
    try {
        if (s.started) {
            engine.Stop();
            // Cleared before Start, so that a Start that throws leaves the engine marked as
            // stopped and a later StartRxEngine tries again.
            s.started = false;
        }
        engine.Start(HKEY_CURRENT_USER, kFiltersKey);
        s.started = true;
    } catch (const std::exception& e) {
        ui::MessageDlg(QStringLiteral("Could not start RxEngine.\nMessage: %1").arg(QString::fromUtf8(e.what())),
                       ui::mtError, {ui::mbOK});
    }
}

// Values[name] := value of a name=value list: names compare without case, an existing line is
// rewritten in place, an empty value removes it.
void setValue(QStringList& list, const QString& name, const QString& value)
{
    // The equals sign is part of the match: "TIF=" finds "TIF=tif" but not "TIFF=tif".
    const QString prefix = name + QLatin1Char('=');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].startsWith(prefix, Qt::CaseInsensitive)) {
            if (value.isEmpty())
                list.removeAt(i);
            else
                list[i] = prefix + value;
            return;
        }
    }
    if (!value.isEmpty())
        list.append(prefix + value);
}

struct FilterInfo {
    QString name, format, extension;
};

// Restarts the engine (the filters are read at its start) and counts the filters of the kind.
int restartAndCountFilters(IRxEngineCalls& engine, bool raster)
{
    // AddRxEngineUser ignores the null user, so counting filters registers nobody. An engine that
    // was not running is started by this and runs on until a StopRxEngine finds no user left.
    RestartRxEngine(engine, nullptr);
    const int count = raster ? engine.NumRasterSaveFilters() : engine.NumVectorSaveFilters();
    if (count == 0)
        throw ENoFiltersError(raster ? "No raster save filters installed." : "No vector save filters installed.");
    return count;
}

FilterInfo filterInfo(IRxEngineCalls& engine, bool raster, int index)
{
    FilterInfo f;
    QString group, version;
    int bits = 0, setup = 0;
    if (raster)
        engine.GetRasterSaveFilterInfo(index, f.name, group, f.format, f.extension, version, bits, setup);
    else
        engine.GetVectorSaveFilterInfo(index, f.name, group, f.format, f.extension, version, setup);
    return f;
}

// Merges into the list without clearing it, so lines for other formats stay. Filters reporting the
// same format share one line and the last one wins: "TIFF" with "TIF" and later with "TIFF" ends
// as "TIFF=tiff".
void fillSaveFilters(QStringList& list, IRxEngineCalls& engine, bool raster)
{
    if (!state().enabled)
        return;
    const int count = restartAndCountFilters(engine, raster);
    for (int i = 0; i < count; ++i) {
        const FilterInfo f = filterInfo(engine, raster, i);
        setValue(list, f.format, f.extension.toLower());
    }
}

QString saveFilterName(int index, IRxEngineCalls& engine, bool raster)
{
    if (!state().enabled)
        return {};
    restartAndCountFilters(engine, raster);
    return filterInfo(engine, raster, index).name;
}

}  // namespace

// Changes the flag only. A running engine goes on until StopRxEngine, which does not look at this
// flag and so also works while disabled.
void SetRxEngineEnabled(bool Enabled) { state().enabled = Enabled; }
bool IsRxEngineEnabled() { return state().enabled; }
bool IsRxEngineStarted(const TRxEngine*) { return state().started; }

void AddRxEngineUser(const void* User)
{
    EngineState& s = state();
    if (!User)
        return;
    if (!s.users)
        s.users.emplace();
    if (std::find(s.users->begin(), s.users->end(), User) == s.users->end())
        s.users->push_back(User);
}

void StartRxEngine(IRxEngineCalls& Engine, const void* User) { startEngine(Engine, User, false); }
void RestartRxEngine(IRxEngineCalls& Engine, const void* User) { startEngine(Engine, User, true); }

// With users A and B listed, the call for A frees the e-mail manager and returns; the call for B
// also frees the markup object and stops the engine. When no user is listed, any call goes all the
// way.
void StopRxEngine(IRxEngineCalls& Engine, const void* User)
{
    EngineState& s = state();
    s.email.reset();
    if (s.users)
        s.users->erase(std::remove(s.users->begin(), s.users->end(), User), s.users->end());
    if (s.users && !s.users->empty())
        return;
    // Dropped before Engine.Stop, so a markup object that nobody else holds is destroyed while the
    // engine still runs.
    s.redline.reset();
    if (s.started) {
        try {
            Engine.Stop();
        } catch (const std::exception& e) {
            ui::MessageDlg(QStringLiteral("Could not stop RxEngine.\nMessage: %1").arg(QString::fromUtf8(e.what())),
                           ui::mtError, {ui::mbOK});
        }
        // Cleared even after a failed Stop, so the next start calls Start without another Stop
        // before it.
        s.started = false;
    }
    s.users.reset();
}

void StartRxEngine(TRxEngine& Engine, const void* User)
{
    EngineRef e(Engine);
    StartRxEngine(e, User);
}

void RestartRxEngine(TRxEngine& Engine, const void* User)
{
    EngineRef e(Engine);
    RestartRxEngine(e, User);
}

void StopRxEngine(TRxEngine& Engine, const void* User)
{
    EngineRef e(Engine);
    StopRxEngine(e, User);
}

std::shared_ptr<TRxRedline> GetRxRedline()
{
    EngineState& s = state();
    if (!s.enabled) {
        // Asking while disabled also drops an object created earlier, so CurrentRxRedline returns
        // null afterwards too.
        s.redline.reset();
        return nullptr;
    }
    if (!s.redline)
        s.redline = std::make_shared<TRxRedline>();
    return s.redline;
}

std::shared_ptr<TRxRedline> CurrentRxRedline() { return state().redline; }

void FreeRxRedline() { state().redline.reset(); }

std::shared_ptr<TEmailManager> GetEmailManager()
{
    EngineState& s = state();
    if (!s.email)
        s.email = std::make_shared<TEmailManager>();
    return s.email;
}

void GetRasterSaveFilters(QStringList& List, IRxEngineCalls& Engine) { fillSaveFilters(List, Engine, true); }
void GetVectorSaveFilters(QStringList& List, IRxEngineCalls& Engine) { fillSaveFilters(List, Engine, false); }

void GetRasterSaveFilters(QStringList& List, TRxEngine& Engine)
{
    EngineRef e(Engine);
    GetRasterSaveFilters(List, e);
}

void GetVectorSaveFilters(QStringList& List, TRxEngine& Engine)
{
    EngineRef e(Engine);
    GetVectorSaveFilters(List, e);
}

QString GetRasterSaveFilterName(int Index, IRxEngineCalls& Engine) { return saveFilterName(Index, Engine, true); }
QString GetVectorSaveFilterName(int Index, IRxEngineCalls& Engine) { return saveFilterName(Index, Engine, false); }

QString GetRasterSaveFilterName(int Index, TRxEngine& Engine)
{
    EngineRef e(Engine);
    return GetRasterSaveFilterName(Index, e);
}

QString GetVectorSaveFilterName(int Index, TRxEngine& Engine)
{
    EngineRef e(Engine);
    return GetVectorSaveFilterName(Index, e);
}

// Asks the engine as it stands, without the restart that the list and name functions make. An
// engine reporting no raster filters gives false here, not ENoFiltersError.
bool IsMultiPageRasterFormat(const QString& Format, IRxEngineCalls& Engine)
{
    if (!state().enabled)
        return false;
    const int count = Engine.NumRasterSaveFilters();
    for (int i = 0; i < count; ++i) {
        if (QString::localeAwareCompare(filterInfo(Engine, true, i).format.toLower(), Format.toLower()) != 0)
            continue;
        QString name, group, format, extension, version;
        int bits = 0, setup = 0, multiPage = 0;
        // Only this longer call reports the multi-page flag, so the matching index is queried a
        // second time.
        Engine.GetRasterSaveFilterInfo2(i, name, group, format, extension, version, bits, setup, multiPage);
        return multiPage == 1;
    }
    return false;
}

bool IsMultiPageRasterFormat(const QString& Format, TRxEngine& Engine)
{
    EngineRef e(Engine);
    return IsMultiPageRasterFormat(Format, e);
}
