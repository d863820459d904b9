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
    // `folder` is where the imported file lies.
    explicit RZRowPacker(const QString &folder)
        : m_folder(folder)
    {
    }

    // Gives the note a first facet and packs the values into it and the facets after it.
    void packRow(RZNote *note, const QStringList &values) const;
    // Whether the facet took the value.
    bool importField(const QString &value, RZNoteFacet *facet) const;
    // Sets the facet's plain text to the trimmed text; whether anything was left after trimming.
    bool addText(const QString &text, RZNoteFacet *facet) const;

private:
    QString m_folder;
};
