#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

struct _xmlDoc;
struct _xmlNode;

class RZXMLDocument;

// An element of a parsed document; valid while its document lives.
class RZXMLElement
{
public:
    RZXMLElement(const RZXMLDocument *document, _xmlNode *node)
        : m_document(document)
        , m_node(node)
    {
    }

    QString tag() const;
    // The attribute's value; a null string when the element has no such attribute.
    QString valueForAttribute(const QString &name) const;
    // The text of the element and everything in it, entity references left out.
    QString stringValue() const;
    // The element's own element children, in order.
    QList<RZXMLElement> childElements() const;
    // The nodes the expression selects from this element, in document order. The namespace of
    // the root element is registered under the prefix "rz".
    QList<RZXMLElement> nodesForXPath(const QString &expression) const;
    QString description() const;

    _xmlNode *node() const { return m_node; }

private:
    const RZXMLDocument *m_document;
    _xmlNode *m_node;
};

// A parsed XML document. Documents come from outside: the parser reads them from memory
// without the network, never substitutes entities and never loads a DTD, and a document that
// declares a DTD at all is refused, so that no entity can be expanded or fetched on reading.
class RZXMLDocument
{
public:
    // The most bytes of a file the parser is given.
    static constexpr qint64 kMaximumDocumentBytes = qint64(256) << 20;

    // The document in the file, parsed as far as it can be; null when the file cannot be read,
    // is larger than the limit, declares a DTD, or has no root element.
    static std::unique_ptr<RZXMLDocument> XMLDocumentWithContentsOfFile(
        const QString &path, qint64 maximumBytes = kMaximumDocumentBytes);
    static std::unique_ptr<RZXMLDocument> XMLDocumentWithData(const QByteArray &bytes);

    explicit RZXMLDocument(_xmlDoc *document);
    ~RZXMLDocument();
    RZXMLDocument(const RZXMLDocument &) = delete;
    RZXMLDocument &operator=(const RZXMLDocument &) = delete;

    RZXMLElement rootElement() const { return m_root; }
    RZXMLElement elementWithNode(_xmlNode *node) const { return RZXMLElement(this, node); }
    QList<RZXMLElement> nodesForXPath(const QString &expression) const { return m_root.nodesForXPath(expression); }

    _xmlDoc *document() const { return m_document; }

private:
    _xmlDoc *m_document;
    RZXMLElement m_root;
};
