/*
 * Opens a compiled help file at a topic number, in the user's language where one is stored.
 * SetHelpFile must run before ShowHelp, which hands the stored name parts to ShowHelpInFile; that
 * function can also be called directly with another file.
 */
#include "viewer/services/vmhelp.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/helplauncher.h"
#include "platform/win/languagekey.h"
#include "platform/win/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString& helpBase()
{
    static QString s;
    return s;
}

QString& helpExtension()
{
    static QString s;
    return s;
}

// The language the user chose for this program, "" when none is stored.
QString languageCode()
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(win::kLanguageOverrideKey))
        return {};
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    // The value is named after the program's full path. A missing value or one that is not a
    // string counts as no language.
    const auto type = reg.GetDataType(program);
    if (!type || (*type != REG_SZ && *type != REG_EXPAND_SZ))
        return {};
    return QString::fromStdString(reg.ReadString(program));
}

}  // namespace

void SetHelpFile(const QString& Base, const QString& Extension)
{
    helpBase() = Base;
    helpExtension() = Extension;
}

void ShowHelp(int Context)
{
    if (helpBase().isEmpty() || helpExtension().isEmpty()) {
        ui::MessageDlg(QStringLiteral("No help file specified."), ui::mtError, {ui::mbOK});
        return;
    }
    ShowHelpInFile(Context, helpBase(), helpExtension());
}

void ShowHelpInFile(int Context, const QString& Base, const QString& Extension)
{
    const QString code = languageCode();
    // "VelmorDesktopHelp", "de" and ".chm" give "VelmorDesktopHelp.de.chm"; the extension brings
    // its own dot. If that file is missing, the message appears and the name without a code is not
    // tried.
    QString file = code.isEmpty() ? Base + Extension : Base + QLatin1Char('.') + code + Extension;
    if (!file.contains(QLatin1Char('/')))
        file = QDir(QCoreApplication::applicationDirPath()).filePath(file);
    if (QFileInfo(file).isFile())
        ui::launchHelp(file, Context);
    else
        ui::MessageDlg(QStringLiteral("Help file '%1' not found.").arg(file), ui::mtError, {ui::mbOK});
}
