#pragma once
// The scale file (".taf") beside a document: a profile text file (UTF-8, CR LF lines) with one
// section for raster and one for vector documents, each holding the drawing unit's code and the
// X and Y scale (1:N) in the user's number format. Other sections, keys and lines stay as they
// are; section and key names compare case-insensitively.
#include "platform/win/exceptions.h"

#include <QString>
#include <QStringList>

#include <optional>

VELMOR_DECLARE_EXCEPTION(EInOutError, Exception);

// The name with its extension replaced (or added when it has none), as the system's ChangeFileExt.
QString ChangeFileExt(const QString& fileName, const QString& extension);

// The document's scale file: its path with ".taf", or the layout's name with ".taf" in the
// document's folder. A layout name that would leave that folder ("/", "\", "..") falls back to the
// document's own file.
QString TafFileName(const QString& documentFile, const QString& layoutName = QString());
bool IsSafeLayoutName(const QString& layoutName);

// -1 where the file holds no readable value.
struct TafValues {
    int units = -1;
    double xScale = -1;
    double yScale = -1;
};

class TProfileFile {
public:
    // Reads the file when it exists; a missing file is an empty profile. EInOutError when the
    // file exists but cannot be read, or is larger than any profile (1 MB).
    explicit TProfileFile(const QString& fileName);

    std::optional<QString> ReadString(const QString& section, const QString& key) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    double ReadFloat(const QString& section, const QString& key, double def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteFloat(const QString& section, const QString& key, double value);

    // Writes the whole file at once (a new file, then renamed over the old one); EInOutError on
    // failure, and the old file stays.
    void UpdateFile() const;

private:
    int findSection(const QString& section) const;   // line index of "[section]", -1 when missing
    int findKey(int sectionLine, const QString& key) const;
    int sectionEnd(int sectionLine) const;

    QString fileName_;
    QStringList lines_;
};

inline QString TafSection(bool isRaster)
{
    return isRaster ? QStringLiteral("RasterImageParams") : QStringLiteral("VectorDrawingParams");
}

TafValues ReadTafValues(const TProfileFile& file, bool isRaster);
