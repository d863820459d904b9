#pragma once

#include "platform/foundation/Error.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

// A folder of the editor's own in the temporary folder, readable by the user alone, for the
// files that media pass through on their way into a facet: a drawing, a pasted or cropped
// picture, a recording. Each file is removed once the facet has taken it or the work was given
// up; the folder goes, with whatever is left in it, when this object goes.
class RZMediaTemporaryFolder
{
public:
    RZMediaTemporaryFolder();

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    // Writes the picture as PNG under `name`, whole or not at all; the path, or empty with
    // `error` set.
    QString writeImage(const QImage &image, const QString &name, ns::Error *error);
    // Removes the file when it lies in this folder; a path outside is left alone.
    void remove(const QString &path);

private:
    QTemporaryDir m_folder;
};
