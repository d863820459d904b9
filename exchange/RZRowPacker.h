#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class RZNote;
class RZNoteFacet;

// Packs the values of one imported row into the facets of a note. Values are taken in order
// by the current facet until one does not fit; that value opens the next facet. A facet takes
// one text, one image, one sound and one video, in whatever order they come: a value naming a
// file of such a kind in the folder of the imported file is media, anything else is text.
//
// The names come from the file, and the folder is the user's: a name is looked up only as a
// relative path that stays inside the folder's tree through no symbolic link (see
// rz::importedFileInFolder), and files are read within the limits of every import, one no
// larger than rz::kMaximumImportedFileBytes and all of one import together no more than
// rz::kMaximumUnpackedArchiveBytes. A name past them is taken as text.
class RZRowPacker
{
public:
    // `folder` is where names of files are looked up, none when empty; text values are taken
    // as HTML when `textAsHTML` is set, else as plain text.
    explicit RZRowPacker(const QString &folder, bool textAsHTML = false)
        : m_folder(folder)
        , m_textAsHTML(textAsHTML)
    {
    }

    // Packs the values into new facets of a note that has none yet, and makes its prompts.
    void packRow(RZNote *note, const QStringList &values);

private:
    // Whether the facet took the value.
    bool importField(const QString &value, RZNoteFacet *facet);
    struct MediaFile {
        QString path;
        qint64 size = 0;
    };
    // The file a value names, when it is one within the limits.
    std::optional<MediaFile> mediaFile(const QString &value) const;

    QString m_folder;
    bool m_textAsHTML;
    qint64 m_mediaBytesRead = 0;
};
