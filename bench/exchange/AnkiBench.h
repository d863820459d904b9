#pragma once

#include <QString>

class RZLibrary;
class RZManualCase;

// Exports the stack as an Anki package and imports the package back into the library,
// printing both times beside a floor: raw SQLite writing the same note and card rows into
// an empty collection and reading them back by deck. Work files go to `folder`.
bool runAnkiBench(RZLibrary &library, RZManualCase *stack, const QString &folder);
