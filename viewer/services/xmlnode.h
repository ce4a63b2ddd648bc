#pragma once
// A small XML document layer over QDom with the behaviour the settings bindings rely on:
// reading a child that does not exist creates it empty, a node's value is null, one text or
// an error, whitespace-only text is dropped on load, and documents with a DTD are refused.
#include "platform/win/exceptions.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <optional>

VELMOR_DECLARE_EXCEPTION(EDOMParseError, Exception);
VELMOR_DECLARE_EXCEPTION(EXMLDocError, Exception);
VELMOR_DECLARE_EXCEPTION(EVariantTypeCastError, Exception);

class XmlDocument;

// A handle to one element (copies refer to the same element, like an interface reference).
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(const QDomElement& element) : el_(element), doc_(element.ownerDocument()) {}

    bool IsNull() const { return el_.isNull(); }
    QString NodeName() const { return el_.tagName(); }
    QDomElement Element() const { return el_; }

    // The child element of that name; appended empty when there is none.
    XmlNode Child(const QString& name) const;
    // The child element of that name, or a null node.
    XmlNode FindChild(const QString& name) const;
    bool HasChildNodes() const { return el_.hasChildNodes(); }

    // Null without children, the text with one text (or CDATA) child; EXMLDocError otherwise.
    std::optional<QString> NodeValue() const;
    // Replaces every child with one text node.
    void SetNodeValue(const QString& value) const;

    std::optional<QString> Attribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value) const;

    // The document this element belongs to, as an active document without a file name.
    XmlDocument OwnerDocument() const;

private:
    mutable QDomElement el_;   // a handle: changing the element does not change the handle
    QDomDocument doc_;         // QDom elements do not keep their document alive; handles do
};

// The children of a parent that carry one item tag, as an indexed collection.
class XmlItems {
public:
    XmlItems(const XmlNode& parent, const QString& itemTag) : parent_(parent), tag_(itemTag) {}

    int Count() const;
    XmlNode Item(int index) const;         // ERangeError outside 0 .. Count()-1
    XmlNode Add() const;                   // new item after the last child of the parent
    XmlNode Insert(int index) const;       // new item before item index (index == Count() appends)
    void Delete(int index) const;
    void Clear() const;
    const XmlNode& Parent() const { return parent_; }

private:
    XmlNode parent_;
    QString tag_;
};

// A document with the active state and file name of the platform's XML document component.
// An inactive document has no content; activating it gives an empty document.
class XmlDocument {
public:
    XmlDocument() = default;

    bool Active() const { return active_; }
    void SetActive(bool active);
    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Sets the file name and loads the file; EDOMParseError for a file that is not
    // well-formed, carries a DTD, is too large or cannot be read (the document stays inactive).
    void LoadFromFile(const QString& fileName);
    // Parses text (same rules as a file).
    void LoadFromXml(const QByteArray& xml);
    // Writes UTF-8 through a temporary file in the same folder that replaces the file only when
    // complete; EOSError when that fails (the old file is untouched). Empty name: FileName().
    void SaveToFile(const QString& fileName = QString()) const;
    QByteArray Xml() const;

    XmlNode DocumentElement() const;
    void SetDocumentElement(const XmlNode& element);
    XmlNode CreateElement(const QString& name);

    // Largest settings file we read; larger files are refused rather than held in memory.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
    // Deepest element nesting we accept.
    static constexpr int kMaxDepth = 256;

private:
    friend class XmlNode;
    void requireActive() const;

    QDomDocument dom_;
    bool active_ = false;
    QString fileName_;
};

// Conversions of a node value in the manner of the platform's variants: EVariantTypeCastError
// for a null value or a text that does not convert.
std::int32_t VarToInteger(const std::optional<QString>& value);
// "True"/"False" in any case, or a decimal number (0 is False).
bool VarToBoolean(const std::optional<QString>& value);
// The same forms for a text; EConvertError otherwise.
bool StrToBool(const QString& text);
