#pragma once
// "New print setting": the name of a new setting and the level whose settings file will hold
// it. It only collects the choice; the print dialog writes the setting.
#include "viewer/services/vmregister.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QRadioButton;

// Whether the running program is the desktop host, the only one offered the project level.
bool IsDesktopHost(const QString& programFileName);

class TFrmNewPrintSetting : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNewPrintSetting(QWidget* owner = nullptr);

    QString Name() const;
    void SetName(const QString& value);
    // The checked level, slNone when none is.
    ESettingLocation SettingLocation() const;
    ESettingLocations SettingLocationFilter() const { return FSettingLocationFilter; }
    // Enables (and checks the first of) the levels in the filter whose file may be written and
    // whose settings list is not read-only.
    void SetSettingLocationFilter(const ESettingLocations& value);
    void SetLocalSettingFileName(const QString& value) { FLocalSettingsFileName = value; }
    void SetCommonSettingFileName(const QString& value) { FCommonSettingsFileName = value; }
    void SetProjectSettingFileName(const QString& value) { FProjectSettingsFileName = value; }

    QLineEdit* edName;
    QRadioButton* rbLocal;
    QRadioButton* rbCommon;
    QRadioButton* rbProject;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCaptions();
    void okClick();

    ESettingLocations FSettingLocationFilter;
    QString FCommonSettingsFileName, FLocalSettingsFileName, FProjectSettingsFileName;
};
