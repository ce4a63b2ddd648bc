/*
 * Picks the local files out of a drop and follows a shell link to the file it points at. A link
 * that gives no target falls back to its own name, and the reason goes to the caller.
 */
#include "viewer/view/droptarget.h"

#include "platform/win/shelllink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QStringList DroppedLocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    return files;
}

QString ResolveShellLink(const QString& LinkPath, QString* error)
{
    const win::ResolvedShellLink r = win::ResolveShellLink(QFile::encodeName(LinkPath).toStdString());
    if (error)
        *error = QString::fromUtf8(r.error);
    return r.path.empty() ? QString() : QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(r.path)));
}

QString FileToOpenForDrop(const QString& Name, QString& report)
{
    report.clear();
    // Only the part after the last dot counts, so "plan.dwg.lnk" is treated as a link.
    if (QFileInfo(Name).suffix().toUpper() != "LNK")
        return Name;
    const QString target = ResolveShellLink(Name, &report);
    return target.isEmpty() ? Name : target;
}
