/*
 * Wraps QDom in small node, list and document classes for settings files, with strict loading and
 * conversions from text to numbers and booleans. Loading runs checkXml over the raw bytes first
 * and builds the tree only if that passes; saving writes a copy of the tree as UTF-8. Nodes and
 * lists are handles onto the shared tree, so their const methods still change the document. A
 * document must be active before its content can be used, and a failed load leaves it inactive.
 */
#include "viewer/services/xmlnode.h"

#include "platform/win/rtl.h"

#include <QDomText>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>

namespace {

// What the stream reader lets through but cannot read back once saved: characters XML does not
// allow, and a processing instruction whose target is no name where no data follows it.
bool xmlChars(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // Tab, line feed and carriage return are the control characters below 0x20 that XML 1.0
        // allows.
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
            return false;
        // A character beyond 0xFFFF takes two units: U+1F600 is D83D DE00, and both are passed in
        // one step. Half of such a pair on its own is refused.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            return false;
    }
    return true;
}

// The target as the reader checks it where data follows, which is how it is saved.
bool readableTarget(QStringView target)
{
    // The target is tried out in a tiny document: "a" gives <?a d?><r/>. The element is there
    // because a document without a root is an error in itself.
    QXmlStreamReader r(QStringLiteral("<?%1 d?><r/>").arg(target));
    while (!r.atEnd())
        r.readNext();
    return !r.hasError() && xmlChars(target);
}

[[noreturn]] void refuse(const char* where, const QXmlStreamReader& reader)
{
    throw EDOMParseError(std::string("Invalid character in a ") + where + " (line " +
                         std::to_string(reader.lineNumber()) + ")");
}

// Checks the text before QDom builds a tree of it: no DTD (so no entity declarations to
// expand or fetch), bounded nesting, well-formed. QDom does not report a DTD before it has
// processed it, hence the separate pass.
void checkXml(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw EDOMParseError("DTD is prohibited (line " + std::to_string(reader.lineNumber()) + ")");
        case QXmlStreamReader::StartElement:
            // Depth counts open elements, so kMaxDepth levels are accepted and one more is
            // refused.
            if (++depth > XmlDocument::kMaxDepth)
                throw EDOMParseError("Elements nested too deeply (line " +
                                     std::to_string(reader.lineNumber()) + ")");
            for (const QXmlStreamAttribute& a : reader.attributes())
                if (!xmlChars(a.value()))
                    refuse("attribute", reader);
            break;
        case QXmlStreamReader::EndElement:
            // An empty element such as <a/> also yields an end token, which keeps the count
            // balanced.
            --depth;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (!readableTarget(reader.processingInstructionTarget()) ||
                !xmlChars(reader.processingInstructionData()))
                refuse("processing instruction", reader);
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::Comment:
            if (!xmlChars(reader.text()))
                refuse(reader.isComment() ? "comment" : "text", reader);
            break;
        default:
            break;
        }
    }
    // The loop ends on an error just as at the end of the input, so well-formedness is known only
    // after this test.
    if (reader.hasError())
        throw EDOMParseError(reader.errorString().toStdString() + " (line " +
                             std::to_string(reader.lineNumber()) + ", column " +
                             std::to_string(reader.columnNumber()) + ")");
}

bool isTextNode(const QDomNode& n)
{
    return n.isText() || n.isCDATASection();
}

}  // namespace

// ---- XmlNode ----

XmlNode XmlNode::FindChild(const QString& name) const
{
    // A missing child gives a null node and leaves the tree alone; Child() creates it instead.
    return XmlNode(el_.firstChildElement(name));
}

// Looking up a missing name appends a new empty element, so even a read through this method can
// alter what is saved.
XmlNode XmlNode::Child(const QString& name) const
{
    QDomElement found = el_.firstChildElement(name);
    if (found.isNull()) {
        found = el_.ownerDocument().createElement(name);
        el_.appendChild(found);
    }
    return XmlNode(found);
}

// Tells three cases apart: <a/> gives nullopt, <a>5</a> gives "5", and child elements or mixed
// content raise an error.
std::optional<QString> XmlNode::NodeValue() const
{
    QDomNodeList children = el_.childNodes();
    if (children.isEmpty())
        return std::nullopt;
    if (children.size() == 1 && isTextNode(children.at(0)))
        return children.at(0).nodeValue();
    throw EXMLDocError("Element \"" + el_.tagName().toStdString() +
                       "\" does not contain a single text node");
}

// Replaces all the content, child elements included. An empty value reads back as "" at first, but
// as nullopt after saving and reloading, since no text node is left to load.
void XmlNode::SetNodeValue(const QString& value) const
{
    while (el_.hasChildNodes())
        el_.removeChild(el_.firstChild());
    el_.appendChild(el_.ownerDocument().createTextNode(value));
}

std::optional<QString> XmlNode::Attribute(const QString& name) const
{
    // attribute() gives an empty string for a missing attribute too, so presence is tested
    // separately.
    if (!el_.hasAttribute(name))
        return std::nullopt;
    return el_.attribute(name);
}

void XmlNode::SetAttribute(const QString& name, const QString& value) const
{
    el_.setAttribute(name, value);
}

// The result shares this node's tree, so edits made through either are seen by both. The file name
// is not carried over; SaveToFile on it needs an explicit one.
XmlDocument XmlNode::OwnerDocument() const
{
    XmlDocument doc;
    doc.dom_ = el_.ownerDocument();
    doc.active_ = true;
    return doc;
}

// ---- XmlItems ----

int XmlItems::Count() const
{
    // Counted afresh on each call among the direct children with this tag. Nothing is cached, so
    // the list follows changes to the tree, but a loop over Item(i) walks the children again each
    // time.
    int n = 0;
    for (QDomElement e = parent_.Element().firstChildElement(tag_); !e.isNull();
         e = e.nextSiblingElement(tag_))
        ++n;
    return n;
}

XmlNode XmlItems::Item(int index) const
{
    if (index >= 0) {
        int i = 0;
        for (QDomElement e = parent_.Element().firstChildElement(tag_); !e.isNull();
             e = e.nextSiblingElement(tag_), ++i)
            if (i == index)
                return XmlNode(e);
    }
    throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
}

XmlNode XmlItems::Add() const
{
    // The new element goes after the parent's last child, whatever that child's tag is.
    QDomElement e = parent_.Element().ownerDocument().createElement(tag_);
    parent_.Element().appendChild(e);
    return XmlNode(e);
}

XmlNode XmlItems::Insert(int index) const
{
    // The index counts elements of this tag alone. With children a, x, a, Insert(1) for a lands
    // between x and the second a, and Insert(2) appends.
    if (index == Count())
        return Add();
    // Item() raises for a bad index before a new element is created.
    QDomElement before = Item(index).Element();
    QDomElement e = parent_.Element().ownerDocument().createElement(tag_);
    parent_.Element().insertBefore(e, before);
    return XmlNode(e);
}

void XmlItems::Delete(int index) const
{
    parent_.Element().removeChild(Item(index).Element());
}

void XmlItems::Clear() const
{
    QDomElement e = parent_.Element().firstChildElement(tag_);
    while (!e.isNull()) {
        // Fetched before the removal, because a removed element no longer has siblings.
        QDomElement next = e.nextSiblingElement(tag_);
        parent_.Element().removeChild(e);
        e = next;
    }
}

// ---- XmlDocument ----

void XmlDocument::SetActive(bool active)
{
    // Activating an active document keeps its content; a real change of state in either direction
    // starts from an empty tree.
    if (active == active_)
        return;
    dom_ = QDomDocument();
    active_ = active;
}

void XmlDocument::requireActive() const
{
    if (!active_)
        throw EXMLDocError("XML document is not active");
}

void XmlDocument::LoadFromXml(const QByteArray& xml)
{
    // The old content goes first, so after a failed load callers meet an inactive document and not
    // stale settings.
    SetActive(false);
    checkXml(xml);
    QDomDocument dom;
    QString error;
    int line = 0;
    int column = 0;
    // False turns namespace processing off, so a prefixed name such as a:b stays one plain tag
    // name.
    if (!dom.setContent(xml, false, &error, &line, &column))
        throw EDOMParseError(error.toStdString() + " (line " + std::to_string(line) + ", column " +
                             std::to_string(column) + ")");
    dom_ = dom;
    active_ = true;
}

void XmlDocument::LoadFromFile(const QString& fileName)
{
    SetActive(false);
    // Remembered even if the load fails, and used by SaveToFile when it is given no name.
    fileName_ = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EDOMParseError("Cannot open \"" + fileName.toStdString() +
                             "\": " + file.errorString().toStdString());
    if (file.size() > kMaxFileSize)
        throw EDOMParseError("\"" + fileName.toStdString() + "\" is too large for a settings file");
    // read(n) reserves n bytes first: ask for what the file holds, not for the limit.
    QByteArray xml = file.read(std::min(file.size(), kMaxFileSize) + 1);
    // Catches a file at the limit that grew after the size check: the one extra byte requested
    // above makes it show.
    if (xml.size() > kMaxFileSize)
        throw EDOMParseError("\"" + fileName.toStdString() + "\" is too large for a settings file");
    LoadFromXml(xml);
}

QByteArray XmlDocument::Xml() const
{
    requireActive();
    // The text is always UTF-8, so a declaration read from the file must say so.
    QDomDocument out = dom_.cloneNode(true).toDocument();
    QDomNode first = out.firstChild();
    QDomProcessingInstruction decl =
        out.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\"");
    // An existing declaration is replaced, as a second one would be invalid. The work is done on a
    // deep copy, so the document keeps the one it was loaded with.
    if (first.isProcessingInstruction() && first.nodeName() == "xml")
        out.replaceChild(decl, first);
    else
        out.insertBefore(decl, first);
    return out.toByteArray(2);
}

void XmlDocument::SaveToFile(const QString& fileName) const
{
    const QString target = fileName.isEmpty() ? fileName_ : fileName;
    // Built before the file is opened, so an inactive document raises without touching the target.
    const QByteArray xml = Xml();
    QSaveFile file(target);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure at any
    // of these steps leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit())
        throw EOSError("Cannot save \"" + target.toStdString() + "\": " + file.errorString().toStdString());
}

XmlNode XmlDocument::DocumentElement() const
{
    requireActive();
    // A document without a root gives a null node.
    return XmlNode(dom_.documentElement());
}

void XmlDocument::SetDocumentElement(const XmlNode& element)
{
    requireActive();
    QDomElement old = dom_.documentElement();
    if (old.isNull())
        dom_.appendChild(element.Element());
    else
        dom_.replaceChild(element.Element(), old);
}

XmlNode XmlDocument::CreateElement(const QString& name)
{
    requireActive();
    // The element belongs to this document but is not part of the tree until it is inserted.
    return XmlNode(dom_.createElement(name));
}

// ---- conversions ----

namespace {

// For a missing value and "Integer" the message reads: Could not convert variant of type (Null)
// into type (Integer).
[[noreturn]] void castError(const std::optional<QString>& value, const char* to)
{
    throw EVariantTypeCastError(std::string("Could not convert variant of type (") +
                                (value ? "String" : "Null") + ") into type (" + to + ")");
}

// Accepts true and false in any case, or an integer where nonzero means true: " TRUE " and "2"
// give true, "0" gives false. For other text it returns false and leaves out unchanged.
bool textToBool(const QString& text, bool& out)
{
    const QString t = text.trimmed();
    if (t.compare("True", Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (t.compare("False", Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    std::int32_t n = 0;
    if (!rtl::TryStrToInt(t.toStdString(), n))
        return false;
    out = n != 0;
    return true;
}

}  // namespace

std::int32_t VarToInteger(const std::optional<QString>& value)
{
    std::int32_t n = 0;
    // The test for a missing value comes first, so an empty optional is not dereferenced; missing
    // and unreadable values end in the same exception type.
    if (!value || !rtl::TryStrToInt(value->trimmed().toStdString(), n))
        castError(value, "Integer");
    return n;
}

bool VarToBoolean(const std::optional<QString>& value)
{
    bool b = false;
    if (!value || !textToBool(*value, b))
        castError(value, "Boolean");
    return b;
}

// Same rules as VarToBoolean, but for plain text, and it raises EConvertError instead of
// EVariantTypeCastError.
bool StrToBool(const QString& text)
{
    bool b = false;
    if (!textToBool(text, b))
        throw EConvertError("'" + text.toStdString() + "' is not a valid boolean value");
    return b;
}
