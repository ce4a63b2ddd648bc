/*
 * Loads and saves a layer of users and marks as XML. Reading runs from readXcmFile through
 * parseXcm to a single-use Parser that pulls tokens, checks each value against a range or a
 * caller-supplied limit and fills a Layer. A failure inside the parser is thrown as Fault, and
 * parseXcm turns it into one EOleException naming the source and the line. Saving goes the other
 * way: serializeXcm builds the whole document in memory and writeXcmFile puts it on disk. The
 * element and attribute names are repeated in both halves, so a change to one needs the same
 * change in the other.
 */
#include "engine/rxredline_xcm.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/win/exceptions.h"

namespace rx::markup {

namespace {

const QString kRoot = QStringLiteral("VelmorMarkup");
// Bounds each point coordinate read. At this size neighbouring doubles are still only 0.125 apart.
constexpr double kMaxCoordinate = 1e15;

// Thrown inside the parser; turned into one message with the line at the top.
struct Fault {
    QString what;
};

// Each reading method starts with its element just opened and returns with that element closed.
// All of them share one token stream and depth_, so a method that returns early would make its
// caller take grandchildren for children.
class Parser {
public:
    Parser(const QByteArray& data, const XcmLimits& limits) : xml_(data), lim_(limits) {}

    // Users and Marks may come in either order and more than once, since each occurrence appends
    // to the layer; other elements are skipped.
    Layer run()
    {
        Layer layer;
        if (!nextElement())
            fail(xml_.hasError() ? xml_.errorString() : QStringLiteral("no root element"));
        if (xml_.name() != kRoot)
            fail(QStringLiteral("the root element is '%1', not '%2'").arg(xml_.name().toString(), kRoot));
        const int version = intAttr(QStringLiteral("version"), 1, std::numeric_limits<int>::max(), true, 0);
        // Lower versions, from 1 up, go through the same code as the current one.
        if (version > kXcmVersion)
            fail(QStringLiteral("version %1 is newer than this program reads (%2)").arg(version).arg(kXcmVersion));
        // This is 1, since the root is the first element counted; the loop ends when its end tag
        // brings depth_ to 0.
        const int rootDepth = depth_;
        while (nextChild(rootDepth)) {
            if (xml_.name() == u"Users")
                readUsers(layer);
            else if (xml_.name() == u"Marks")
                readMarks(layer);
            else
                skip();
        }
        // Checked only now because Marks may precede Users. With two users listed, a mark may name
        // user 0 or 1. The line reported for this fault is where the root ended, not where the
        // mark stands.
        for (const Mark& m : layer.marks)
            if (m.user < 0 || m.user >= int(layer.users.size()))
                fail(QStringLiteral("a mark names user %1, which the file does not list").arg(m.user));
        // Anything after the root other than comments and blanks is damage too.
        while (!xml_.atEnd()) {
            // Reads the raw stream rather than next(), as depth_ no longer matters. Malformed
            // content makes atEnd() true, which ends the loop, and the error is picked up right
            // after it.
            xml_.readNext();
            if (xml_.isStartElement() || xml_.isDTD())
                fail(QStringLiteral("content after the root element"));
        }
        if (xml_.hasError())
            fail(xml_.errorString());
        return layer;
    }

    // Still usable after run() has thrown, when it tells where reading stopped.
    qint64 line() const { return xml_.lineNumber(); }

private:
    // Marked noreturn so that callers need no return or break after it; the cases in next() rely
    // on this not to fall through.
    [[noreturn]] void fail(const QString& what) { throw Fault{what}; }

    // Next token that matters; DTDs are refused so no entity is ever declared or expanded.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            auto t = xml_.readNext();
            switch (t) {
            case QXmlStreamReader::DTD:
                fail(QStringLiteral("document type declarations are not allowed"));
            // The escapes for characters such as ampersand and angle brackets do not arrive here:
            // the reader resolves them into ordinary character tokens.
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("entity references are not allowed"));
            case QXmlStreamReader::Invalid:
                fail(xml_.errorString());
            case QXmlStreamReader::StartElement:
                // Depth is counted before the check, so a limit of 3 accepts the third level and
                // refuses the fourth. The limit also bounds the recursion in skip(), which uses
                // one call per level.
                if (++depth_ > lim_.depth)
                    fail(QStringLiteral("elements are nested deeper than %1 levels").arg(lim_.depth));
                return t;
            case QXmlStreamReader::EndElement:
                --depth_;
                return t;
            case QXmlStreamReader::EndDocument:
                return t;
            default:
                if (xml_.atEnd())
                    return QXmlStreamReader::EndDocument;
                if (t == QXmlStreamReader::Characters)
                    return t;
            }
        }
    }

    bool nextElement()
    {
        for (;;) {
            auto t = next();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndDocument)
                return false;
        }
    }

    // The next child element of the element open at `parentDepth`; false at its end.
    bool nextChild(int parentDepth)
    {
        for (;;) {
            auto t = next();
            if (t == QXmlStreamReader::StartElement)
                return true;
            // Next() has already lowered depth_ for this end tag. For a parent at depth 2, a
            // child's end leaves 2 and is passed over, while the parent's own end leaves 1 and
            // stops the loop. Text between children is ignored, which lets indented files load.
            if (t == QXmlStreamReader::EndElement && depth_ < parentDepth)
                return false;
            if (t == QXmlStreamReader::EndDocument)
                fail(xml_.hasError() ? xml_.errorString() : QStringLiteral("the file ends early"));
        }
    }

    // Consumes the rest of the current element, descending into each child in turn. It also closes
    // an element whose attributes were all that mattered, so those must be read first: the next
    // token replaces them.
    void skip()
    {
        const int d = depth_;
        while (nextChild(d))
            skip();
    }

    // Text content of the current element; no child elements allowed.
    QString text(int maxChars)
    {
        // Content can arrive in several tokens, for instance when a comment splits it, so it is
        // gathered until the element closes.
        const int d = depth_;
        QString s;
        for (;;) {
            auto t = next();
            if (t == QXmlStreamReader::Characters) {
                // Tested before appending, so the string never grows past the limit. Lengths are
                // in UTF-16 units, and blanks count too.
                if (s.size() + xml_.text().size() > maxChars)
                    fail(QStringLiteral("element '%1' holds more than %2 characters").arg(name_).arg(maxChars));
                s += xml_.text();
            } else if (t == QXmlStreamReader::StartElement) {
                fail(QStringLiteral("unexpected element '%1'").arg(xml_.name().toString()));
            } else if (t == QXmlStreamReader::EndElement && depth_ < d) {
                return s;
            } else if (t == QXmlStreamReader::EndDocument) {
                fail(QStringLiteral("the file ends early"));
            }
        }
    }

    // A missing attribute gives an empty string, not a fault.
    QString strAttr(const QString& name, int maxChars = 4096)
    {
        const auto v = xml_.attributes().value(name);
        if (v.size() > maxChars)
            fail(QStringLiteral("attribute '%1' is too long").arg(name));
        return v.toString();
    }

    // Whether the current element has the attribute; a required one missing is a fault.
    bool has(const QString& name, bool required)
    {
        if (xml_.attributes().hasAttribute(name))
            return true;
        if (required)
            fail(QStringLiteral("element '%1' has no attribute '%2'").arg(xml_.name().toString(), name));
        return false;
    }

    int intAttr(const QString& name, int lo, int hi, bool required, int def)
    {
        if (!has(name, required))
            return def;
        bool ok = false;
        // Parsed as 64 bits so that 3000000000 is refused by the range test instead of wrapping
        // into a valid int. An attribute that is present but empty fails as well; only an absent
        // one takes the default.
        const qlonglong v = xml_.attributes().value(name).toLongLong(&ok);
        if (!ok || v < lo || v > hi)
            fail(QStringLiteral("attribute '%1' is not a whole number from %2 to %3").arg(name).arg(lo).arg(hi));
        return int(v);
    }

    double numAttr(const QString& name, double lo, double hi, bool required, double def)
    {
        if (!has(name, required))
            return def;
        bool ok = false;
        const double v = xml_.attributes().value(name).toDouble(&ok);
        // The finite test is needed because "nan" parses successfully and NaN passes both range
        // comparisons.
        if (!ok || !std::isfinite(v) || v < lo || v > hi)
            fail(QStringLiteral("attribute '%1' is not a number from %2 to %3").arg(name).arg(lo).arg(hi));
        return v;
    }

    // Reads each child element of that name with `read`; other children are skipped.
    template <class Read>
    void children(QStringView name, Read read)
    {
        // `read` must consume its element to the end, by skip() or by reading its children.
        const int d = depth_;
        while (nextChild(d)) {
            if (xml_.name() == name)
                read();
            else
                skip();
        }
    }

    void readUsers(Layer& layer)
    {
        children(u"User", [&] {
            // The order of users matters: a mark refers to its user by position in this list.
            if (int(layer.users.size()) >= lim_.users)
                fail(QStringLiteral("more than %1 users").arg(lim_.users));
            User u;
            u.name = strAttr(QStringLiteral("name"));
            u.created = strAttr(QStringLiteral("created"));
            skip();
            layer.users.push_back(u);
        });
    }

    void readMarks(Layer& layer)
    {
        children(u"Mark", [&] {
            if (int(layer.marks.size()) >= lim_.marks)
                fail(QStringLiteral("more than %1 marks").arg(lim_.marks));
            layer.marks.push_back(readMark());
        });
    }

    Mark readMark()
    {
        Mark m;
        // Set on every parsed mark and never written by serializeXcm.
        m.old = true;
        m.type = intAttr(QStringLiteral("type"), dtLines, dtPicture, true, 0);
        m.subType = intAttr(QStringLiteral("subtype"), 0, 3, false, 0);
        m.alternative = intAttr(QStringLiteral("alternative"), 0, 6, false, 0);
        m.layer = intAttr(QStringLiteral("layer"), 0, 256, false, 0);
        m.color = std::uint32_t(intAttr(QStringLiteral("color"), 0, 0xFFFFFF, false, 0xFF));
        m.lineSize = numAttr(QStringLiteral("linesize"), 0, 1e9, false, 1);
        m.screenRelative = intAttr(QStringLiteral("screenrelative"), 0, 1, false, 0);
        m.marker = intAttr(QStringLiteral("marker"), 0, 1, false, 0);
        m.page = intAttr(QStringLiteral("page"), 0, 1000000, false, 0);
        m.layout = intAttr(QStringLiteral("layout"), 0, 1000000, false, 0);
        // Only a first bound, as the user list may not have been read yet; run() checks the index
        // against the real list.
        m.user = intAttr(QStringLiteral("user"), 0, lim_.users - 1, true, 0);
        // All attributes of the mark must be read above this point, because the first nextChild()
        // moves the reader off its start tag.
        const int d = depth_;
        while (nextChild(d)) {
            // Kept because the reader has no element name while it stands on character data, and
            // text() needs one for its message.
            name_ = xml_.name().toString();
            if (name_ == u"Font") {
                m.font.name = strAttr(QStringLiteral("name"), 256);
                m.font.charSet = intAttr(QStringLiteral("charset"), 0, 255, false, 1);
                m.font.height = numAttr(QStringLiteral("height"), 0, 1e9, false, 20);
                m.font.italic = intAttr(QStringLiteral("italic"), 0, 1, false, 0);
                m.font.pitch = intAttr(QStringLiteral("pitch"), 0, 2, false, 0);
                m.font.underline = intAttr(QStringLiteral("underline"), 0, 1, false, 0);
                m.font.weight = intAttr(QStringLiteral("weight"), 0, 1000, false, 400);
                skip();
            } else if (name_ == u"Text") {
                // A repeated Text replaces the earlier one, whereas repeated Points add to the
                // same list.
                m.text = text(lim_.textChars);
            } else if (name_ == u"Dimension") {
                m.dimensionScale = numAttr(QStringLiteral("scale"), -1e15, 1e15, true, 1);
                m.dimensionName = strAttr(QStringLiteral("name"), 256);
                skip();
            } else if (name_ == u"Points") {
                readPoints(m);
            } else if (name_ == u"Image") {
                readImage(m);
            } else {
                skip();
            }
        }
        // Waits until all children are read, since points and image may come in any order.
        checkShape(m);
        return m;
    }

    void readPoints(Mark& m)
    {
        children(u"P", [&] {
            if (int(m.points.size()) >= lim_.pointsPerMark)
                fail(QStringLiteral("a mark has more than %1 points").arg(lim_.pointsPerMark));
            // Counts across all marks of the file, so many marks that each respect their own limit
            // still cannot exceed the total.
            if (++points_ > lim_.points)
                fail(QStringLiteral("more than %1 points in all").arg(lim_.points));
            const double x = numAttr(QStringLiteral("x"), -kMaxCoordinate, kMaxCoordinate, true, 0);
            const double y = numAttr(QStringLiteral("y"), -kMaxCoordinate, kMaxCoordinate, true, 0);
            m.points.emplace_back(x, y);
            skip();
        });
    }

    void readImage(Mark& m)
    {
        // Base64 takes 4 characters for 3 bytes: a limit of 3000 bytes allows 3000 / 3 * 4 + 8 =
        // 4008 characters. The 8 leave room for rounding and padding.
        const QString b64 = text(lim_.imageBytes / 3 * 4 + 8);
        // Decoding passes over characters outside the Base64 alphabet, so line breaks in the
        // element do no harm. The mark keeps the encoded PNG bytes, which are saved again
        // unchanged.
        m.image = QByteArray::fromBase64(b64.toLatin1());
        QBuffer buf(&m.image);
        QImageReader reader(&buf, "png");
        // Taken from the PNG header, so the side limit applies without the pixels being decoded.
        const QSize size = reader.size();
        if (!reader.canRead() || size.isEmpty())
            fail(QStringLiteral("a picture mark holds no readable PNG image"));
        if (size.width() > lim_.imageSide || size.height() > lim_.imageSide)
            fail(QStringLiteral("a picture is larger than %1 pixels a side").arg(lim_.imageSide));
    }

    void checkShape(const Mark& m)
    {
        // Two points serve a line or a box. An area needs three to enclose anything, while a link,
        // or a text other than txTextArrow, needs only its position.
        std::size_t need = 2;
        if (m.type == dtLines && m.subType == lnArea)
            need = 3;
        else if ((m.type == dtText && m.subType != txTextArrow) || m.type == dtLink)
            need = 1;
        if (m.points.size() < need)
            fail(QStringLiteral("a mark of type %1 has %2 points, fewer than %3")
                     .arg(m.type)
                     .arg(m.points.size())
                     .arg(need));
        // Catches a picture with no Image element at all, for which readImage() never ran.
        if (m.type == dtPicture && m.image.isEmpty())
            fail(QStringLiteral("a picture mark has no image"));
    }

    QXmlStreamReader xml_;
    // Held by reference, so the limits must outlive the parser.
    const XcmLimits& lim_;
    int depth_ = 0;
    qint64 points_ = 0;
    QString name_;
};

QString fileFault(const QString& source, const QString& what)
{
    return QStringLiteral("The markup file '%1' cannot be read: %2.").arg(source, what);
}

// Characters XML 1.0 cannot hold would make the saved file unreadable.
QString xmlSafe(const QString& s)
{
    QString out;
    out.reserve(s.size());
    // Keeps surrogate pairs whole and drops lone halves, control characters other than tab, line
    // feed and carriage return, and the two noncharacters tested below. "A", U+0001, "B" becomes
    // "AB".
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out += c;
            // Advances past the low half, which would otherwise be met alone on the next turn.
            out += s[++i];
        } else if (!c.isSurrogate() && (c.unicode() >= 0x20 || c == '\t' || c == '\n' || c == '\r') &&
                   c.unicode() != 0xFFFE && c.unicode() != 0xFFFF) {
            out += c;
        }
    }
    return out;
}

QString num(double v)
{
    // Seventeen significant digits bring any finite double back exactly; 0.1 is written as
    // 0.10000000000000001.
    return QString::number(v, 'g', 17);
}

}  // namespace

// `source` serves only the messages. The users' file field is left for the caller to set, as
// readXcmFile does.
Layer parseXcm(const QByteArray& data, const QString& source, const XcmLimits& limits)
{
    if (data.size() > limits.fileBytes)
        throw EOleException(fileFault(source, QStringLiteral("it is larger than %1 bytes").arg(limits.fileBytes))
                                .toStdString());
    // Built outside the try block so that the handler can still ask it for the line.
    Parser p(data, limits);
    try {
        return p.run();
    } catch (const Fault& f) {
        throw EOleException(fileFault(source, QStringLiteral("%1 (line %2)").arg(f.what).arg(p.line())).toStdString());
    }
}

Layer readXcmFile(const QString& path, const XcmLimits& limits)
{
    QFileInfo info(path);
    // A path that does not exist yields an empty layer, not an error; callers that must tell the
    // two apart have to check for the file themselves.
    if (!info.exists())
        return {};
    if (!info.isFile())
        throw EOleException(fileFault(path, QStringLiteral("it is not a file")).toStdString());
    if (info.size() > limits.fileBytes)
        throw EOleException(fileFault(path, QStringLiteral("it is larger than %1 bytes").arg(limits.fileBytes))
                                .toStdString());
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EOleException(fileFault(path, f.errorString()).toStdString());
    // read(n) reserves n bytes first: ask for what the file holds, not for the limit.
    const QByteArray data = f.read(std::min(f.size(), limits.fileBytes) + 1);
    // The one byte asked for beyond the limit matters if the file has grown since the size check:
    // limit + 1 bytes arrive and parseXcm refuses them, rather than parsing a cut-off document.
    Layer layer = parseXcm(data, path, limits);
    // The path is not stored in the XML, so it is filled in on each load.
    for (User& u : layer.users)
        u.file = path;
    return layer;
}

QByteArray serializeXcm(const Layer& layer)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    // The indentation goes between elements, where the parser ignores it, and not into text
    // elements, so mark texts keep their content.
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(kRoot);
    w.writeAttribute(QStringLiteral("version"), QString::number(kXcmVersion));
    w.writeStartElement(QStringLiteral("Users"));
    for (const User& u : layer.users) {
        w.writeEmptyElement(QStringLiteral("User"));
        w.writeAttribute(QStringLiteral("name"), xmlSafe(u.name));
        w.writeAttribute(QStringLiteral("created"), xmlSafe(u.created));
    }
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Marks"));
    for (const Mark& m : layer.marks) {
        w.writeStartElement(QStringLiteral("Mark"));
        w.writeAttribute(QStringLiteral("type"), QString::number(m.type));
        w.writeAttribute(QStringLiteral("subtype"), QString::number(m.subType));
        w.writeAttribute(QStringLiteral("alternative"), QString::number(m.alternative));
        w.writeAttribute(QStringLiteral("layer"), QString::number(m.layer));
        // The parser refuses colors above 0xFFFFFF, so higher bits are dropped: 0x010000FF is
        // saved as 255.
        w.writeAttribute(QStringLiteral("color"), QString::number(m.color & 0xFFFFFFu));
        w.writeAttribute(QStringLiteral("linesize"), num(m.lineSize));
        w.writeAttribute(QStringLiteral("screenrelative"), QString::number(m.screenRelative ? 1 : 0));
        w.writeAttribute(QStringLiteral("marker"), QString::number(m.marker ? 1 : 0));
        w.writeAttribute(QStringLiteral("page"), QString::number(m.page));
        w.writeAttribute(QStringLiteral("layout"), QString::number(m.layout));
        w.writeAttribute(QStringLiteral("user"), QString::number(m.user));
        w.writeEmptyElement(QStringLiteral("Font"));
        w.writeAttribute(QStringLiteral("name"), xmlSafe(m.font.name));
        w.writeAttribute(QStringLiteral("charset"), QString::number(m.font.charSet));
        w.writeAttribute(QStringLiteral("height"), num(m.font.height));
        w.writeAttribute(QStringLiteral("italic"), QString::number(m.font.italic ? 1 : 0));
        w.writeAttribute(QStringLiteral("pitch"), QString::number(m.font.pitch));
        w.writeAttribute(QStringLiteral("underline"), QString::number(m.font.underline ? 1 : 0));
        w.writeAttribute(QStringLiteral("weight"), QString::number(m.font.weight));
        if (!m.text.isEmpty())
            w.writeTextElement(QStringLiteral("Text"), xmlSafe(m.text));
        // Left out when the name is empty and the scale is exactly 1. Once the element is written
        // it must carry the scale, which the parser requires.
        if (!m.dimensionName.isEmpty() || m.dimensionScale != 1) {
            w.writeEmptyElement(QStringLiteral("Dimension"));
            w.writeAttribute(QStringLiteral("scale"), num(m.dimensionScale));
            w.writeAttribute(QStringLiteral("name"), xmlSafe(m.dimensionName));
        }
        w.writeStartElement(QStringLiteral("Points"));
        for (const QPointF& p : m.points) {
            w.writeEmptyElement(QStringLiteral("P"));
            w.writeAttribute(QStringLiteral("x"), num(p.x()));
            w.writeAttribute(QStringLiteral("y"), num(p.y()));
        }
        w.writeEndElement();
        if (!m.image.isEmpty())
            w.writeTextElement(QStringLiteral("Image"), QString::fromLatin1(m.image.toBase64()));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// The document is complete before the file is opened. QSaveFile writes to a temporary file and
// replaces the target only in commit(), so a failure at any step leaves the previous markup in
// place.
void writeXcmFile(const QString& path, const Layer& layer)
{
    const QByteArray data = serializeXcm(layer);
    QSaveFile f(path);
    // The order matters: commit() is reached only after a successful open and a full write, and a
    // short write counts as failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        // Copied before cancelWriting() acts on the same file object, so the message keeps the
        // original cause.
        const QString why = f.errorString();
        f.cancelWriting();
        throw EOleException(
            QStringLiteral("Could not save the markup file '%1': %2.").arg(path, why).toStdString());
    }
}

}  // namespace rx::markup
