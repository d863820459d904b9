#include "exchange/RZXMLDocument.h"

#include "exchange/RZImportFiles.h"
#include "platform/sqlite/Statement.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <QStringList>
#include <cstring>

namespace
{

// A U+FEFF that begins a text is a part of it; the document's own byte order mark is gone
// with the parse.
QString fromXmlString(const xmlChar *text)
{
    if (!text)
        return {};
    const auto *bytes = reinterpret_cast<const char *>(text);
    return sql::textFromUtf8(bytes, int(std::strlen(bytes)));
}

void appendText(const xmlNode *node, QByteArray &text)
{
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                text.append(reinterpret_cast<const char *>(child->content));
        } else if (child->type == XML_ELEMENT_NODE) {
            appendText(child, text);
        }
    }
}

struct XPathContextDeleter {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};

struct XPathObjectDeleter {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};

} // namespace

QString RZXMLElement::tag() const
{
    return fromXmlString(m_node->name);
}

QString RZXMLElement::valueForAttribute(const QString &name) const
{
    const QByteArray key = name.toUtf8();
    xmlChar *value = xmlGetNoNsProp(m_node, reinterpret_cast<const xmlChar *>(key.constData()));
    if (!value)
        return {};
    QString result = fromXmlString(value);
    xmlFree(value);
    return result.isNull() ? QStringLiteral("") : result;
}

QString RZXMLElement::stringValue() const
{
    if (m_node->type == XML_TEXT_NODE || m_node->type == XML_CDATA_SECTION_NODE)
        return fromXmlString(m_node->content);
    QByteArray text;
    appendText(m_node, text);
    return sql::textFromUtf8(text.constData(), int(text.size()));
}

QList<RZXMLElement> RZXMLElement::childElements() const
{
    QList<RZXMLElement> children;
    for (xmlNode *child = m_node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            children.append(RZXMLElement(m_document, child));
    }
    return children;
}

QList<RZXMLElement> RZXMLElement::nodesForXPath(const QString &expression) const
{
    xmlDoc *document = m_document->document();
    const std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document));
    if (!context)
        return {};
    context->node = m_node;
    const xmlNode *root = xmlDocGetRootElement(document);
    if (root && root->ns && root->ns->href)
        xmlXPathRegisterNs(context.get(), reinterpret_cast<const xmlChar *>("rz"), root->ns->href);
    const QByteArray query = expression.toUtf8();
    const std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(query.constData()), context.get()));
    QList<RZXMLElement> nodes;
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return nodes;
    nodes.reserve(result->nodesetval->nodeNr);
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        nodes.append(m_document->elementWithNode(result->nodesetval->nodeTab[i]));
    return nodes;
}

QString RZXMLElement::description() const
{
    QStringList attributes;
    for (const xmlAttr *attribute = m_node->properties; attribute; attribute = attribute->next)
        attributes.append(
            fromXmlString(attribute->name) + QStringLiteral(" = ") + valueForAttribute(fromXmlString(attribute->name)));
    const QString attributeText = attributes.isEmpty()
        ? QStringLiteral("()")
        : QStringLiteral("(%1)").arg(attributes.join(QStringLiteral(", ")));
    return QStringLiteral("<%1:%2> => %3").arg(tag(), attributeText, stringValue());
}

std::unique_ptr<RZXMLDocument> RZXMLDocument::XMLDocumentWithContentsOfFile(const QString &path, qint64 maximumBytes)
{
    const std::optional<QByteArray> bytes = rz::readFileWithLimit(path, maximumBytes, nullptr);
    return bytes ? XMLDocumentWithData(*bytes) : nullptr;
}

std::unique_ptr<RZXMLDocument> RZXMLDocument::XMLDocumentWithData(const QByteArray &bytes)
{
    // A DTD is where entities are declared; the parts read here never need one.
    if (bytes.contains("<!DOCTYPE") || bytes.size() > kMaximumDocumentBytes)
        return nullptr;
    xmlDoc *document = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
        XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (!document)
        return nullptr;
    if (document->intSubset || document->extSubset || !xmlDocGetRootElement(document)) {
        xmlFreeDoc(document);
        return nullptr;
    }
    return std::make_unique<RZXMLDocument>(document);
}

RZXMLDocument::RZXMLDocument(xmlDoc *document)
    : m_document(document)
    , m_root(this, xmlDocGetRootElement(document))
{
}

RZXMLDocument::~RZXMLDocument()
{
    xmlFreeDoc(m_document);
}
