#pragma once
// The document engine for the whole process: started once for all its users (viewer frames,
// the print module, the convert module), stopped with the last one; the one markup object and
// the e-mail manager that live with it; the engine's save filters.
#include "platform/win/exceptions.h"
#include "platform/win/registry.h"

#include <QString>
#include <QStringList>

#include <memory>

class TRxEngine;
class TRxRedline;
class TEmailManager;

VELMOR_DECLARE_EXCEPTION(ENoFiltersError, EOleException);
VELMOR_DECLARE_EXCEPTION(EInvalidFormatError, EOleException);

// The members of an engine wrapper that engine control calls; TRxEngine is used through it.
class IRxEngineCalls {
public:
    virtual ~IRxEngineCalls() = default;
    virtual void Start(HKEY MainKey, const QString& BaseKey) = 0;
    virtual void Stop() = 0;
    virtual int NumRasterSaveFilters() = 0;
    virtual int NumVectorSaveFilters() = 0;
    virtual void GetRasterSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                         QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup) = 0;
    virtual void GetVectorSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                         QString& sExtension, QString& sVersion, int& bSetup) = 0;
    virtual void GetRasterSaveFilterInfo2(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                          QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup,
                                          int& bMultiPage) = 0;
};

// Nothing starts the engine while it is disabled (the viewer shows only e-mail then).
void SetRxEngineEnabled(bool Enabled);
bool IsRxEngineEnabled();
bool IsRxEngineStarted(const TRxEngine* Engine = nullptr);

// Users are identities only; nil and users already listed are ignored.
void AddRxEngineUser(const void* User);
// Start and restart failures are shown to the user and leave the engine stopped.
void StartRxEngine(TRxEngine& Engine, const void* User);
void RestartRxEngine(TRxEngine& Engine, const void* User);
void StopRxEngine(TRxEngine& Engine, const void* User);
void StartRxEngine(IRxEngineCalls& Engine, const void* User);
void RestartRxEngine(IRxEngineCalls& Engine, const void* User);
void StopRxEngine(IRxEngineCalls& Engine, const void* User);

// The program's markup object, null while the engine is disabled. Holders share it, so one
// that is dropped here stays valid for whoever still holds it.
std::shared_ptr<TRxRedline> GetRxRedline();
// The markup object if one exists, without creating it.
std::shared_ptr<TRxRedline> CurrentRxRedline();
void FreeRxRedline();
// Created on first call; every StopRxEngine frees it, so never keep it beyond one use.
std::shared_ptr<TEmailManager> GetEmailManager();

// "format=extension" lines (extension in lower case), one per save filter; unchanged while the
// engine is disabled. ENoFiltersError when the engine has none of the kind.
void GetRasterSaveFilters(QStringList& List, TRxEngine& Engine);
void GetVectorSaveFilters(QStringList& List, TRxEngine& Engine);
void GetRasterSaveFilters(QStringList& List, IRxEngineCalls& Engine);
void GetVectorSaveFilters(QStringList& List, IRxEngineCalls& Engine);
// The filter name at a zero-based index; "" while the engine is disabled.
QString GetRasterSaveFilterName(int Index, TRxEngine& Engine);
QString GetVectorSaveFilterName(int Index, TRxEngine& Engine);
QString GetRasterSaveFilterName(int Index, IRxEngineCalls& Engine);
QString GetVectorSaveFilterName(int Index, IRxEngineCalls& Engine);
// Whether the raster filter of that format (first match, any case) writes several pages.
bool IsMultiPageRasterFormat(const QString& Format, TRxEngine& Engine);
bool IsMultiPageRasterFormat(const QString& Format, IRxEngineCalls& Engine);
