/*
 * Runs the language dialog as a Qt application of its own.
 */
#include "langselect/formmain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TFormMain form;
    form.show();
    return app.exec();
}
