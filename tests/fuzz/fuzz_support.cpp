/*
 * Prepares a process that runs Qt without a display and keeps its files in one temporary folder.
 * init points the environment into that folder and only then builds the application object,
 * because Qt picks its platform while that object is constructed. put then stores each input
 * there, replacing the last one of the same name.
 */
#include "tests/fuzz/fuzz_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fuzz {
namespace {
QTemporaryDir& scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmor-fuzz-XXXXXX"));
    return dir;
}
}  // namespace

void init(bool widgets)
{
    // Never destroyed: the fuzzer ends the process from inside, past the objects it would need.
    static QCoreApplication* app = nullptr;
    // Later calls do nothing, so the first call decides between widgets and plain GUI.
    if (app)
        return;
    const QString home = scratch().path();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    qputenv("VELMOR_REGISTRY_DIR", QFile::encodeName(home + "/registry"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + "/runtime"));
    QDir().mkpath(home + "/registry");
    QDir().mkpath(home + "/runtime");
    // The runtime folder must belong to its user alone; Qt complains about wider permissions.
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Qt keeps references to argc and argv for the life of the application, so they must be
    // static.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (widgets)
        app = new QApplication(argc, argv);
    else
        app = new QGuiApplication(argc, argv);
}

QString folder() { return scratch().path(); }

QString put(const char* name, const std::uint8_t* data, std::size_t size)
{
    const QString path = folder() + '/' + QString::fromLatin1(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        qFatal("cannot write the fuzz input to %s", qPrintable(path));
    return path;
}

}  // namespace fuzz
