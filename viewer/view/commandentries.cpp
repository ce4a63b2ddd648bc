#include "viewer/view/commandentries.h"

#include "platform/ui/dialogs.h"

namespace {

// An entry that reports its absence and answers "cancelled" (false, or nothing).
template <class Result, class... Args>
std::function<Result(Args...)> notAvailable(const char* command)
{
    // The lambda keeps only the pointer, so the text must outlive the entry; the string literals
    // passed by Reset last for the whole program.
    return [command](Args...) -> Result {
        ShowCommandNotAvailable(QString::fromUtf8(command));
        if constexpr (!std::is_void_v<Result>)
            return Result();
    };
}

}  // namespace

void ShowCommandNotAvailable(const QString& command)
{
    ui::MessageDlg(command + " is not available yet.", ui::mtInformation, {ui::mbOK});
}

void TCommandEntries::Reset()
{
    PrintDocument = notAvailable<bool, const TPrintDocumentRequest&>("Printing");
    PrintSettingsDialog = notAvailable<void, const TPrintSettingsDialogRequest&>("The print settings dialog");
    ConvertFiles = notAvailable<void, const TConvertRequest&>("Converting files");
    PenTableDialog = notAvailable<bool, TPenTableDialogRequest&>("The pen table dialog");
    LayerDialog = notAvailable<bool, const TLayerDialogRequest&>("The layer dialog");
    ConfigurationDialog = notAvailable<bool, const TConfigurationDialogRequest&>("The configuration dialog");
    AboutBox = notAvailable<void, QWidget*>("The About box");
    MarkupStyleDialog = notAvailable<bool, TMarkupDialogRequest&>("The markup style dialog");
    MarkupTextDialog = notAvailable<bool, TMarkupDialogRequest&>("The markup text dialog");
    MarkupLinkDialog = notAvailable<bool, TMarkupDialogRequest&>("The markup link dialog");
    MarkupUsersDialog = notAvailable<bool, TMarkupDialogRequest&>("The markup users dialog");
    MeasurementSettingsDialog = notAvailable<bool, TMeasurementSettingsRequest&>("The measurement settings dialog");
    MeasurementResultsDialog = notAvailable<bool, TMeasurementResultsRequest&>("The measurement results dialog");
}

TCommandEntries& CommandEntries()
{
    // The table is filled on the first call, before the reference is returned, because calling an
    // empty std::function would throw.
    static TCommandEntries entries = [] {
        TCommandEntries e;
        e.Reset();
        return e;
    }();
    return entries;
}
