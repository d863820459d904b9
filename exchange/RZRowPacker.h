#pragma once

#include <QString>
#include <QStringList>

class RZNote;
class RZNoteFacet;

// Packs the values of one imported row into the facets of a note. Values are taken in order
// by the current facet until one does not fit; that value opens the next facet. A facet takes
// one text, one image, one sound and one video, in whatever order they come: a value naming a
// file of such a kind beside the imported file (a relative name that stays inside its folder)
// is media, anything else is text.
class RZRowPacker
{
public:
    // `folder` is where the imported file lies; text values are taken as HTML when
    // `textAsHTML` is set, else as plain text.
    explicit RZRowPacker(const QString &folder, bool textAsHTML = false)
        : m_folder(folder)
        , m_textAsHTML(textAsHTML)
    {
    }

    // Packs the values into new facets of a note that has none yet, and makes its prompts.
    void packRow(RZNote *note, const QStringList &values) const;

private:
    // Whether the facet took the value.
    bool importField(const QString &value, RZNoteFacet *facet) const;

    QString m_folder;
    bool m_textAsHTML;
};
