#pragma once
// What every fuzz target needs: an application object on the offscreen platform, settings kept
// out of the user's home, and files for the readers that take a path.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize. widgets: a QApplication instead of a QGuiApplication.
void init(bool widgets = false);
// A scratch folder of this process.
QString folder();
// Writes the input to folder()/name and returns the path.
QString put(const char* name, const std::uint8_t* data, std::size_t size);
inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

}  // namespace fuzz
