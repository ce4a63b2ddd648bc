/*
 * Sorts file names into kinds by comparing their last extension, in lower case, with fixed lists.
 * Only IsEngineFile also looks at the disk, and only once the extension has matched none of the
 * lists.
 */
#include "viewer/services/filekinds.h"

#include <QFileInfo>

#include <initializer_list>

namespace {

// ".tar.gz" style names count by their last extension only, as the extension functions do.
QString extensionOf(const QString& fileName)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name does not count: "dir.v2/readme" has its dot at 3 and its slash at 6,
    // giving an empty extension. A bare ".htm" has 0 against -1 and is returned whole.
    return dot > slash ? fileName.mid(dot) : QString();
}

bool hasExtension(const QString& fileName, std::initializer_list<const char*> extensions)
{
    const QString ext = extensionOf(fileName);
    for (const char* e : extensions)
        if (QString::localeAwareCompare(ext.toLower(), QString::fromLatin1(e)) == 0)
            return true;
    return false;
}

}  // namespace

bool IsHtmlFile(const QString& FileName) { return hasExtension(FileName, {".html", ".htm", ".asp", ".xml", ".xsl"}); }
bool IsRtfFile(const QString& FileName) { return hasExtension(FileName, {".rtf"}); }
bool IsMailFile(const QString& FileName) { return hasExtension(FileName, {".msg", ".eml"}); }
bool IsArchiveFile(const QString& FileName) { return hasExtension(FileName, {".zip", ".lr"}); }

// No extension is in two lists, so the order of the tests does not affect the result.
int GetFileKind(const QString& FileName)
{
    if (IsHtmlFile(FileName))
        return 1;
    if (IsRtfFile(FileName))
        return 2;
    if (IsMailFile(FileName))
        return 4;
    if (IsArchiveFile(FileName))
        return 3;
    return 0;
}

bool IsEngineFile(const QString& FileName)
{
    if (GetFileKind(FileName) != 0)
        return false;
    const QFileInfo info(FileName);
    return !info.exists() || info.size() > 0;
}
