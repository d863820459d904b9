/*
 * Turns HTML bytes into plain text by streaming them through an XML reader, on demand and at most
 * once per converter, and keeps the outcome, text or nothing, for later calls.
 */
#include "model/extensions/RZHTMLToPlainTextConverter.h"
#include "model/extensions/ExtensionsLogging.h"

#include <QXmlStreamReader>
#include <QtDebug>

RZHTMLToPlainTextConverter::RZHTMLToPlainTextConverter(QByteArray htmlData)
    : m_htmlData(std::move(htmlData))
{
}

const std::optional<QString> &RZHTMLToPlainTextConverter::plainText()
{
    if (m_parsed)
        return m_plainText;
    // Set before reading, so that a failed read also counts as done and is neither repeated nor
    // logged again.
    m_parsed = true;

    QXmlStreamReader reader(m_htmlData);
    QString text;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            text.append(reader.text());
            break;
        case QXmlStreamReader::StartElement:
            if (reader.name().compare(QLatin1String("br"), Qt::CaseInsensitive) == 0
                || reader.name().compare(QLatin1String("p"), Qt::CaseInsensitive) == 0)
                text.append(QLatin1Char('\n'));
            break;
        default:
            break;
        }
    }
    // The loop also ends on an error, since atEnd() is then true. The text gathered so far is
    // dropped: an unclosed p gives nothing, not its partial text.
    if (reader.hasError()) {
        qCWarning(lcModelExtensions).noquote()
            << "Could not read HTML as XML:" << reader.errorString() << "at line" << reader.lineNumber();
        return m_plainText;
    }
    m_plainText = std::move(text);
    return m_plainText;
}
