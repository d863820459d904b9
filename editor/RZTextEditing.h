#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QMimeData;
class RZNoteFacet;

// What the full-screen text editor decides without a window: the facets' titles, which
// facet steps are open, and what a paste puts into the text.
namespace RZTextEditing
{

// Each facet's role, or "Facet <n>" counted over all facets, with a role or without.
QStringList titles(const QList<RZNoteFacet *> &facets);
bool canShowPreviousFacet(qsizetype facetIndex);
bool canShowNextFacet(qsizetype facetIndex, qsizetype numberOfFacets);

// The plain text of a pasted item: line breaks kept as "\n", markup, object placeholders and
// other control characters dropped.
QString plainText(const QString &text);
// The items of a paste, as plain texts: the plain text when there is one, else the text of
// the HTML (never its markup, scripts or resources), else the addresses of links as text.
QStringList pastedItems(const QMimeData &mimeData);
// What the paste inserts: each item followed by a line break.
QString combinedPaste(const QStringList &items);

// Lines broken only between words take the text layout, for each line of a long run without
// a space, a look to the run's end: a time that grows with the square of the run's length,
// minutes for a megabyte. A text holding a run longer than this is broken anywhere instead.
constexpr qsizetype kLongestRunBrokenBetweenWords = 10000;
bool breaksLinesAnywhere(const QString &text);

} // namespace RZTextEditing
