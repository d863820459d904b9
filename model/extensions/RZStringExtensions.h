#pragma once

#include <QChar>
#include <QString>

// Text helpers: HTML escaping and reading, quoting for delimited text, abbreviation and paths.
namespace rz
{

// True when nothing is left after trimming white space and line breaks.
bool isEmpty(const QString &text);

// The text as HTML that shows it as typed: markup characters as entities, line breaks as
// "<br />", tabs as three spaces, and runs of spaces kept (stringByNormalizingSpacesInHTML).
QString stringByEscapingForEmbeddingInHTML(const QString &text);

// Turns "&nbsp;" into spaces and then runs of spaces into alternating plain spaces and
// "&nbsp;", so that HTML shows every space while still breaking lines between words. A run at
// the start of the text or right after a tag begins with "&nbsp;", any other run with a plain
// space; a single space between words stays a plain space.
QString stringByNormalizingSpacesInHTML(const QString &text);

// The plain characters of an HTML fragment, read as a UTF-8 page with Qt's rich-text reader.
// Paragraph and line breaks become "\n".
QString stringByConvertingHTMLToPlainText(const QString &html);

// The text as one field of delimited text, without NUL characters: otherwise unchanged unless it
// holds a line break, a double quote or the delimiter; then its double quotes are doubled and it
// is wrapped in double quotes.
QString stringByQuotingDelimitedTextWithDelimiter(const QString &text, QChar delimiter);

// The text without its tags: from each "<" up to and including the next ">" is dropped; an
// unclosed tag drops the rest of the text.
QString stringByStrippingTags(const QString &text);

// The text when it has at most `maximumLength` characters, else its first maximumLength - 3
// followed by "...". A maximum below 3 answers "...".
QString abbreviatedStringWithMaximumLength(const QString &text, qsizetype maximumLength);

// A new UUID in upper-case hexadecimal with dashes and no braces.
QString uuidString();

// ".." once for each component of `directory` (the root "/" counts as one), joined with "/",
// followed directly by `path`.
QString relativePathFromDirectoryToAbsolutePath(const QString &directory, const QString &path);

// Deletes the last character when there is one; a surrogate pair goes as a whole.
void trimLastCharacter(QString &text);

} // namespace rz
