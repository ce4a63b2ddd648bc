// handover_probe FOLDER [PATH]: exit 0 when the running instance handled the path.
#include "viewer/view/singleinstance.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    return singleinstance::sendToRunningInstance(QString::fromLocal8Bit(argv[1]), path) ? 0 : 1;
}
