#pragma once

#include "platform/foundation/IndexPath.h"

#include <QList>

// Index paths of the note browser: a note is [box, note] and a facet [box, note, facet], where
// box is the index of the leaf case among the cases controller's leaf cases.
namespace rz
{

ns::IndexPath indexPathForNote(qsizetype note, qsizetype box);
ns::IndexPath indexPathForFacet(qsizetype facet, qsizetype note, qsizetype box);

// The indexes at positions 0, 1 and 2 (ns::IndexPath::NotFound where the path is shorter).
qsizetype box(const ns::IndexPath &path);
qsizetype note(const ns::IndexPath &path);
qsizetype facet(const ns::IndexPath &path);

// `count` note paths [box, note + i] of the same box, from the note `path` addresses.
QList<ns::IndexPath> noteIndexPathSequenceForNumberOfNotes(const ns::IndexPath &path, qsizetype count);

// `count` table-view paths [section, firstRow + i].
QList<ns::IndexPath> indexPathsFromRangeOfRows(qsizetype firstRow, qsizetype count, qsizetype section);

} // namespace rz
