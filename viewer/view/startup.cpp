#include "viewer/view/startup.h"

#include "viewer/view/viewerdialogs.h"

#include "platform/ui/dialogs.h"
#include "platform/win/folders.h"
#include "viewer/print/dmoconvert.h"
#include "viewer/print/framepentable.h"
#include "viewer/print/printcommand.h"
#include "viewer/view/frmmain.h"
#include "viewer/view/measurementdialogs.h"

#include <exception>

TVelmorApplication::TVelmorApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("VelmorViewer");
}

bool TVelmorApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ui::ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ui::ShowException("Unknown exception");
    }
    return false;
}

TInstanceMarks::TInstanceMarks(const QString& runtimeFolder, TFrmMain& form)
    : mutex_(runtimeFolder.toStdString(), singleinstance::kMutexName),
      endpoint_(runtimeFolder, [&form](const QString& path) { form.ReceiveParameter(path); })
{
    endpoint_.listen();
}

TInstanceMarks::~TInstanceMarks()
{
    endpoint_.close();
    mutex_.release();
}

bool HandToRunningInstance(const QString& runtimeFolder, const QString& path)
{
    if (!win::NamedMutex::isHeld(runtimeFolder.toStdString(), singleinstance::kMutexName))
        return false;
    // Nobody may be listening yet (or any more); the second start ends all the same.
    singleinstance::sendToRunningInstance(runtimeFolder, path);
    return true;
}

int RunVelmorViewer(int argc, char** argv)
{
    // The web view's browser engine shares its GL contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TVelmorApplication app(argc, argv);
    const QStringList parameters = app.arguments().mid(1);

    // Without a private runtime folder there is nothing to meet a second start in; the viewer
    // still runs, on its own.
    QString folder;
    try {
        folder = QString::fromStdString(win::TempFolder());
    } catch (const std::exception&) {
    }
    if (!folder.isEmpty() && HandToRunningInstance(folder, parameters.value(0)))
        return 0;

    InstallViewerDialogEntries();
    InstallMeasurementDialogEntries();
    InstallPenTableDialog();
    InstallConvertEntry();
    InstallPrintDialogEntries();
    TFrmMain form;
    std::unique_ptr<TInstanceMarks> marks;
    if (!folder.isEmpty())
        marks = std::make_unique<TInstanceMarks>(folder, form);
    form.CreateViewer(parameters);
    form.show();
    const int status = app.exec();
    marks.reset();
    return status;
}
