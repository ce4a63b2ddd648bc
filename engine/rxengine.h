#pragma once
// The engine: one for the process behind every wrapper. It is started with the registry key
// of the filter settings and lists the save filters of the converter.
#include <QString>

#include "platform/win/registry.h"

class QWidget;

class TRxEngine {
public:
    // Reads the filter settings below MainKey\BaseKey (BaseKey without leading "\").
    void Start(HKEY MainKey, const QString& BaseKey);
    void Stop();
    bool IsStarted() const;

    // No filters while the engine is stopped.
    int NumRasterSaveFilters() const;
    int NumVectorSaveFilters() const;
    void GetRasterSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                 QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup) const;
    void GetVectorSaveFilterInfo(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                 QString& sExtension, QString& sVersion, int& bSetup) const;
    void GetRasterSaveFilterInfo2(int index, QString& sFilterName, QString& sGroup, QString& sFormat,
                                  QString& sExtension, QString& sVersion, int& nRasterBits, int& bSetup,
                                  int& bMultiPage) const;
    // The settings dialog of a filter with set-up; OK stores them with the filter settings.
    void FilterSetup(QWidget* ParentWindow, int X, int Y, const QString& Caption, const QString& FilterName);
};

namespace rx {

struct SaveFilter {
    const char* name;
    const char* group;
    const char* format;
    const char* extension;
    int rasterBits;   // highest depth written
    bool setup;
    bool multiPage;
};

// The filter of a format name (case-insensitive); null when none.
const SaveFilter* rasterFilter(const QString& format);
const SaveFilter* vectorFilter(const QString& format);

// What the engine read at its last start; the converter and renderer use them.
struct EngineSettings {
    QString textFamily;   // font of drawing texts; empty: the default font
    QString pdfTitle;
    bool pdfA = false;
};
EngineSettings engineSettings();

}  // namespace rx
