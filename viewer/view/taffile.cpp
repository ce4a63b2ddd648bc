/*
 * Finds the scale file that belongs to a document and edits it as a list of text lines. The
 * TProfileFile constructor loads the lines, the Read and Write methods look up a section and then
 * a key in that list, and nothing reaches the disk before UpdateFile. Lines that no Write method
 * touches keep their text and their place, since there is no parsed model beside the list.
 */
#include "viewer/view/taffile.h"

#include "platform/ui/locale.h"
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 kMaxProfileBytes = 1 << 20;

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString keyOf(const QString& line)
{
    // Blank lines, remarks and headers without "=" get an empty key, so a search for a real key
    // passes over them.
    const int eq = int(line.indexOf(u'='));
    return eq < 0 ? QString() : line.left(eq).trimmed();
}

}  // namespace

QString ChangeFileExt(const QString& fileName, const QString& extension)
{
    const int slash = int(fileName.lastIndexOf(u'/'));
    // The dot counts only after the last slash: "a.b/plan" becomes "a.b/plan.taf", not "a.taf".
    // With neither dot nor slash both are -1 and the extension is added.
    const int dot = int(fileName.lastIndexOf(u'.'));
    return (dot > slash ? fileName.left(dot) : fileName) + extension;
}

bool IsSafeLayoutName(const QString& layoutName)
{
    // ".." is refused anywhere in the name, so "A..B" falls back to the document's own file too.
    return !layoutName.contains(u'/') && !layoutName.contains(u'\\') && !layoutName.contains(QStringLiteral(".."));
}

QString TafFileName(const QString& documentFile, const QString& layoutName)
{
    if (layoutName.isEmpty() || !IsSafeLayoutName(layoutName))
        return ChangeFileExt(documentFile, QStringLiteral(".taf"));
    return QDir(QFileInfo(documentFile).path()).filePath(ChangeFileExt(layoutName, QStringLiteral(".taf")));
}

TProfileFile::TProfileFile(const QString& fileName) : fileName_(fileName)
{
    QFile f(fileName);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open %1: %2").arg(fileName, f.errorString()).toStdString());
    if (f.size() > kMaxProfileBytes)
        throw EInOutError(QStringLiteral("%1 is too large for a scale file").arg(fileName).toStdString());
    // Asks for one byte more than allowed, so a file that grew after the size test, or reported
    // too small a size, is still caught below.
    const QByteArray data = f.read(kMaxProfileBytes + 1);
    if (data.size() > kMaxProfileBytes)
        throw EInOutError(QStringLiteral("%1 is too large for a scale file").arg(fileName).toStdString());
    QString text = QString::fromUtf8(data);
    // A byte order mark left in place would stick to the first line, and a "[section]" there would
    // not be found.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines_ = text.split(u'\n');
    // The line end at the end of the file yields one empty last item. Kept, it would be written
    // back as another blank line on every save.
    if (!lines_.isEmpty() && lines_.back().isEmpty())
        lines_.removeLast();
}

int TProfileFile::findSection(const QString& section) const
{
    for (int i = 0; i < lines_.size(); ++i) {
        const QString t = lines_[i].trimmed();
        if (t.startsWith(u'[') && t.endsWith(u']') && sameName(t.mid(1, t.size() - 2).trimmed(), section))
            return i;
    }
    return -1;
}

int TProfileFile::sectionEnd(int sectionLine) const
{
    // Gives the index just past the section: the next line that starts with "[", or the line count
    // for the last section.
    int i = sectionLine + 1;
    while (i < lines_.size() && !lines_[i].trimmed().startsWith(u'['))
        ++i;
    return i;
}

int TProfileFile::findKey(int sectionLine, const QString& key) const
{
    const int end = sectionEnd(sectionLine);
    // With duplicate keys the first one wins, for reading and for writing alike.
    for (int i = sectionLine + 1; i < end; ++i)
        if (sameName(keyOf(lines_[i]), key))
            return i;
    return -1;
}

std::optional<QString> TProfileFile::ReadString(const QString& section, const QString& key) const
{
    const int s = findSection(section);
    const int k = s < 0 ? -1 : findKey(s, key);
    if (k < 0)
        return std::nullopt;
    const QString& line = lines_[k];
    // Only the first "=" divides, so "Name=a=b" reads as "a=b". A key with nothing after "=" gives
    // an empty string, not nullopt.
    return line.mid(line.indexOf(u'=') + 1).trimmed();
}

int TProfileFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const std::optional<QString> v = ReadString(section, key);
    std::int32_t n = def;
    return v && rtl::TryStrToInt(v->toStdString(), n) ? n : def;
}

double TProfileFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const std::optional<QString> v = ReadString(section, key);
    double d = def;
    return v && ui::TryStrToFloat(*v, d) ? d : def;
}

void TProfileFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // A line break in a value would make keys of its own.
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString line = key + u'=' + v;
    int s = findSection(section);
    if (s < 0) {
        lines_ << (u'[' + section + u']');
        lines_ << line;
        return;
    }
    const int k = findKey(s, key);
    if (k >= 0) {
        // Replaces the whole line, so the key takes the caller's spelling and any spaces around
        // "=" go.
        lines_[k] = line;
        return;
    }
    int end = sectionEnd(s);
    // With the header at 0, keys at 1 and 2, a blank at 3 and the next header at 4, end goes from
    // 4 to 3 and the new key lands right after the old ones. The bound s + 1 keeps it below the
    // header when the section holds only blanks.
    while (end > s + 1 && lines_[end - 1].trimmed().isEmpty())
        --end;   // after the section's last key, before blank lines that part it from the next
    lines_.insert(end, line);
}

void TProfileFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TProfileFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, ui::FloatToStr(value));
}

void TProfileFile::UpdateFile() const
{
    QSaveFile f(fileName_);
    QByteArray data;
    for (const QString& l : lines_)
        data += l.toUtf8() + "\r\n";
    // The order matters: after a failed open or a short write, commit is not reached and the old
    // file is not replaced.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName_, f.errorString()).toStdString());
}

TafValues ReadTafValues(const TProfileFile& file, bool isRaster)
{
    const QString section = TafSection(isRaster);
    // A stored -1 cannot be told from a missing or unreadable value; callers treat both as "not
    // set".
    return {file.ReadInteger(section, QStringLiteral("Units"), -1),
            file.ReadFloat(section, QStringLiteral("XScale"), -1), file.ReadFloat(section, QStringLiteral("YScale"), -1)};
}
