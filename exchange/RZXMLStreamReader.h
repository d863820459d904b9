#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

class QFile;

struct _xmlTextReader;

// Reads an XML file from outside one node at a time, holding only the node it is on, so that
// a part of any size takes the same memory. As RZXMLDocument does, it reads without the
// network, never substitutes entities, loads no DTD and refuses a document that declares one.
//
// Names and texts are UTF-8 views valid until the next readNext().
class RZXMLStreamReader
{
public:
    enum class NodeType {
        StartElement,
        EndElement,
        Text,
        Other,
    };

    explicit RZXMLStreamReader(const QString &path);
    ~RZXMLStreamReader();
    RZXMLStreamReader(const RZXMLStreamReader &) = delete;
    RZXMLStreamReader &operator=(const RZXMLStreamReader &) = delete;

    // Moves to the next node: false at the end of the document and at an error. An empty
    // element is read as its start and then its end.
    bool readNext();
    // Whether the file could not be opened or is not well-formed XML (up to where it was read),
    // or declares a DTD.
    bool hasError() const { return m_error; }

    NodeType nodeType() const { return m_nodeType; }
    // The root element is at depth 0, its children at 1; a text at one more than its element.
    int depth() const { return m_depth; }
    QByteArrayView localName() const;
    QByteArrayView namespaceURI() const;
    // The value of the element's attribute without namespace; empty when it has none.
    QByteArray attribute(const char *name) const;
    // The characters of a text node: text, CDATA and white space alike.
    QByteArrayView text() const;

    // How many bytes of the file have been read into the parser.
    qint64 bytesRead() const;

private:
    std::unique_ptr<QFile> m_file;
    _xmlTextReader *m_reader = nullptr;
    NodeType m_nodeType = NodeType::Other;
    int m_depth = 0;
    bool m_error = false;
    // The end of an empty element is still to be reported.
    bool m_pendingEnd = false;
};
