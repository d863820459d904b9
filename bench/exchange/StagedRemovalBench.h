#pragma once

#include <QString>

// Imports a delimited file of `rows` rows into a new stack of a new library and cancels the
// import near its end, when nearly every row is staged. Prints the time from the start of the
// import to the cancel, the time the cancel then took to remove the staged rows, their ratio,
// and, beside them, raw SQLite deleting the same rows from a copy of the stores made at the
// cancel; and whether the library holds after it exactly what it held before. Work files go
// to `folder`.
bool benchStagedRemoval(const QString &folder, int rows);
