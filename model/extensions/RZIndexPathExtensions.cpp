/*
 * Builds and reads index paths that run from the outermost index to the innermost, while the
 * builders take their arguments the other way round.
 */
#include "model/extensions/RZIndexPathExtensions.h"

namespace rz
{

ns::IndexPath indexPathForNote(qsizetype note, qsizetype box)
{
    return ns::IndexPath { box, note };
}

ns::IndexPath indexPathForFacet(qsizetype facet, qsizetype note, qsizetype box)
{
    return ns::IndexPath { box, note, facet };
}

qsizetype box(const ns::IndexPath &path)
{
    return path.indexAtPosition(0);
}

qsizetype note(const ns::IndexPath &path)
{
    return path.indexAtPosition(1);
}

qsizetype facet(const ns::IndexPath &path)
{
    return path.indexAtPosition(2);
}

// Reads only the first two indexes, so a facet path serves as a start too: [1, 4, 0] with a count
// of 2 gives [1, 4] and [1, 5].
QList<ns::IndexPath> noteIndexPathSequenceForNumberOfNotes(const ns::IndexPath &path, qsizetype count)
{
    QList<ns::IndexPath> paths;
    // A negative count reserves nothing and skips the loop, so the list comes back empty.
    paths.reserve(std::max<qsizetype>(0, count));
    for (qsizetype offset = 0; offset < count; ++offset)
        paths.append(indexPathForNote(note(path) + offset, box(path)));
    return paths;
}

QList<ns::IndexPath> indexPathsFromRangeOfRows(qsizetype firstRow, qsizetype count, qsizetype section)
{
    QList<ns::IndexPath> paths;
    paths.reserve(std::max<qsizetype>(0, count));
    for (qsizetype offset = 0; offset < count; ++offset)
        paths.append(ns::IndexPath::indexPathForRow(firstRow + offset, section));
    return paths;
}

} // namespace rz
