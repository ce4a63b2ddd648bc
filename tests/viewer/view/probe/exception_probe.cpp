// exception_probe throw|fault: the viewer's application object with event handlers that throw
// (the error boxes asked for are printed) or fault (the process must end on it).
#include "platform/ui/dialogs.h"
#include "platform/win/exceptions.h"
#include "viewer/view/startup.h"

#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    TVelmorApplication app(argc, argv);
    ui::MessageBoxes().SetAnswerer([](const ui::MessageRequest& r) {
        std::printf("%s|%s|%s\n", r.type == ui::mtError ? "error" : "other", qPrintable(r.caption), qPrintable(r.text));
        return int(ui::mrOk);
    });
    QObject receiver;
    if (std::strcmp(argv[1], "fault") == 0) {
        // The signal an access violation raises; nothing of the program may catch it.
        QTimer::singleShot(0, &receiver, [] { std::raise(SIGSEGV); });
    } else {
        QTimer::singleShot(0, &receiver, [] { throw std::runtime_error("Disk not ready"); });
        QTimer::singleShot(0, &receiver, [] { throw EConvertError("'x' is not a valid integer value."); });
    }
    QTimer::singleShot(50, &receiver, [] {
        std::printf("carried on\n");
        QCoreApplication::quit();
    });
    return app.exec();
}
