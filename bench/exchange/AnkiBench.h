#pragma once

#include <QString>

class RZLibrary;
class RZManualCase;

// Exports the stack as an Anki package and imports the package back into the library (whose
// package is at `packagePath`), printing both times beside two floors: raw SQLite writing the
// same note and card rows into an empty collection and reading them back by deck, and raw
// SQLite writing the rows the import added to the library's stores. Work files go to
// `folder`.
// The package is written to `ankiPackagePath`, and the export's time to `exportSeconds`.
bool runAnkiBench(RZLibrary &library, const QString &packagePath, RZManualCase *stack, const QString &folder,
    const QString &ankiPackagePath, double *exportSeconds);
