/*
 * Makes the text editor's decisions in free functions that keep no state, so they can be called in
 * any order. For a paste, pastedItems picks one form of the clipboard's content and cleans it with
 * plainText, and combinedPaste joins the resulting items. The other functions answer from their
 * arguments alone.
 */
#include "editor/RZTextEditing.h"

#include "editor/RZEditorTexts.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/foundation/LocalizedString.h"

#include <QMimeData>
#include <QUrl>

namespace RZTextEditing
{

QStringList titles(const QList<RZNoteFacet *> &facets)
{
    QStringList titles;
    qint64 counter = 1;
    for (const RZNoteFacet *facet : facets) {
        // A null facet is treated like one without a role: it gets a numbered title and still
        // counts.
        const QString role = facet ? facet->role() : QString();
        titles.append(
            role.isEmpty() ? rzeditor::withNumbers(RZLocalizedString(QStringLiteral("Facet %d")), { counter }) : role);
        ++counter;
    }
    return titles;
}

bool canShowPreviousFacet(qsizetype facetIndex)
{
    return facetIndex > 0;
}

bool canShowNextFacet(qsizetype facetIndex, qsizetype numberOfFacets)
{
    // The signed type matters: with no facets, 0 < -1 is false, where an unsigned count would wrap
    // round.
    return facetIndex < numberOfFacets - 1;
}

bool breaksLinesAnywhere(const QString &text)
{
    qsizetype run = 0;
    for (const QChar character : text) {
        run = character.isSpace() ? 0 : run + 1;
        if (run > kLongestRunBrokenBetweenWords)
            return true;
    }
    return false;
}

QString plainText(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            plain.append(QLatin1Char('\n'));
            // The "\n" of a "\r\n" pair is skipped, or one break would become two.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            plain.append(QLatin1Char('\n'));
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            // Both are control characters themselves, so they must be let through before the
            // category test below drops them.
            plain.append(c);
        } else if (c.category() == QChar::Other_Control || c == QChar::ObjectReplacementCharacter) {
            continue;
        } else {
            plain.append(c);
        }
    }
    return plain;
}

QStringList pastedItems(const QMimeData &mimeData)
{
    if (mimeData.hasText())
        return { plainText(mimeData.text()) };
    if (mimeData.hasHtml())
        return { plainText(rz::stringByConvertingHTMLToPlainText(mimeData.html())) };
    QStringList items;
    for (const QUrl &url : mimeData.urls())
        items.append(plainText(url.toDisplayString()));
    return items;
}

QString combinedPaste(const QStringList &items)
{
    QString combined;
    for (const QString &item : items)
        combined += item + QLatin1Char('\n');
    return combined;
}

} // namespace RZTextEditing
