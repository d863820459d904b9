#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The text of an HTML page that is well-formed XML: every run of characters, with a line break
// at each "br" or "p" start tag.
class RZHTMLToPlainTextConverter
{
public:
    explicit RZHTMLToPlainTextConverter(QByteArray htmlData);

    // Read on the first call and kept; empty when the data is not well-formed XML.
    const std::optional<QString> &plainText();

private:
    QByteArray m_htmlData;
    bool m_parsed = false;
    std::optional<QString> m_plainText;
};
