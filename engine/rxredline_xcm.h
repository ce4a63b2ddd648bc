#pragma once
// The markup file (.xcm): our own XML holding the users and the marks of one document in
// document units. Files come from other people too, so reading checks every size and count
// and refuses what it does not understand with a message that says why.
#include <QByteArray>
#include <QString>

#include "engine/rxredline_mark.h"

namespace rx::markup {

inline constexpr int kXcmVersion = 1;

// Bounds on what a markup file may hold; larger files are refused before they are read.
struct XcmLimits {
    qint64 fileBytes = 64ll << 20;
    int users = 10000;
    int marks = 200000;
    int pointsPerMark = 100000;
    qint64 points = 4000000;
    int textChars = 65536;
    int imageBytes = 16 << 20;
    int imageSide = 8192;
    int depth = 8;
};

// The layer in a markup file; a file that does not exist is an empty layer. Marks read are
// flagged old. EOleException naming the file and the fault for anything else.
Layer readXcmFile(const QString& path, const XcmLimits& limits = {});
// The same over bytes (the clipboard); `source` names them in messages.
Layer parseXcm(const QByteArray& data, const QString& source, const XcmLimits& limits = {});

QByteArray serializeXcm(const Layer& layer);
// Writes a temporary file beside the target and renames it over the target, so a failed save
// leaves the previous file as it was. EOleException on failure.
void writeXcmFile(const QString& path, const Layer& layer);

}  // namespace rx::markup
