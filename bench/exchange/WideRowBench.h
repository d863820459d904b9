#pragma once

#include <QString>

// Imports one-line delimited files of 25,000 and of 100,000 fields, each into a new stack of a
// new library, the best of three runs of each, and prints both times and their ratio, which
// stays near 4 when each facet of a note costs the same whatever their number; beside them,
// raw SQLite writing the rows each import added. Then a one-line file of 50 MB of short fields,
// refused or imported, with its time and memory peak. Work files go to `folder`.
bool benchWideRows(const QString &folder);
