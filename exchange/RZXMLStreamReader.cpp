#include "exchange/RZXMLStreamReader.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

namespace
{

QByteArrayView view(const xmlChar *text)
{
    return text ? QByteArrayView(reinterpret_cast<const char *>(text)) : QByteArrayView();
}

// The file is read through a QFile, never by libxml2's own file functions, which would
// undo a compression of its contents unasked and so read more than the file holds.
int readFile(void *file, char *buffer, int length)
{
    return int(static_cast<QFile *>(file)->read(buffer, length));
}

int leaveFileOpen(void *)
{
    return 0;
}

} // namespace

RZXMLStreamReader::RZXMLStreamReader(const QString &path)
    : m_file(std::make_unique<QFile>(path))
{
    if (m_file->open(QIODevice::ReadOnly))
        m_reader = xmlReaderForIO(readFile, leaveFileOpen, m_file.get(), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    m_error = m_reader == nullptr;
}

RZXMLStreamReader::~RZXMLStreamReader()
{
    if (m_reader)
        xmlFreeTextReader(m_reader);
}

bool RZXMLStreamReader::readNext()
{
    if (m_error)
        return false;
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_nodeType = NodeType::EndElement;
        return true;
    }
    const int read = xmlTextReaderRead(m_reader);
    if (read != 1) {
        m_error = read < 0;
        return false;
    }
    m_depth = xmlTextReaderDepth(m_reader);
    switch (xmlTextReaderNodeType(m_reader)) {
    case XML_READER_TYPE_ELEMENT:
        m_nodeType = NodeType::StartElement;
        m_pendingEnd = xmlTextReaderIsEmptyElement(m_reader) == 1;
        break;
    case XML_READER_TYPE_END_ELEMENT:
        m_nodeType = NodeType::EndElement;
        break;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        m_nodeType = NodeType::Text;
        break;
    // A DTD is where entities are declared; the parts read here never need one.
    case XML_READER_TYPE_DOCUMENT_TYPE:
    case XML_READER_TYPE_ENTITY_REFERENCE:
    case XML_READER_TYPE_ENTITY:
        m_error = true;
        return false;
    default:
        m_nodeType = NodeType::Other;
        break;
    }
    return true;
}

QByteArrayView RZXMLStreamReader::localName() const
{
    return view(xmlTextReaderConstLocalName(m_reader));
}

QByteArrayView RZXMLStreamReader::namespaceURI() const
{
    return view(xmlTextReaderConstNamespaceUri(m_reader));
}

QByteArray RZXMLStreamReader::attribute(const char *name) const
{
    xmlChar *value = xmlTextReaderGetAttribute(m_reader, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return {};
    QByteArray result(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return result;
}

QByteArrayView RZXMLStreamReader::text() const
{
    return view(xmlTextReaderConstValue(m_reader));
}

qint64 RZXMLStreamReader::bytesRead() const
{
    return m_file->isOpen() ? m_file->pos() : 0;
}
