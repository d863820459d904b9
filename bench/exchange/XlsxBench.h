#pragma once

#include <QString>

class RZLibrary;

// Imports a generated workbook of `rows` rows of 3 shared strings into a new stack of the
// library (with the main context's save) and prints its time and the peak resident memory
// while it ran, beside raw SQLite inserting the same texts. Work files go into `folder`.
bool benchXlsxImport(RZLibrary &library, const QString &folder, int rows);

// Imports the same generated rows as delimited text and as a workbook, each into a new
// library, and prints the memory each import takes at its peak and their ratio. Work files go
// into `folder`.
bool benchImportPeaks(const QString &folder, int rows);
