#pragma once

#include "platform/foundation/Error.h"
#include "platform/zip/ZipError.h"

#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace zip
{

// Entries that unpack to no more than this are not held to a compression ratio.
constexpr qint64 kCompressionRatioFloorBytes = 1024 * 1024;

struct UnzipOptions {
    // Replace files that exist already in the target folder; otherwise such a file is an error.
    bool overwrite = true;
    // The most bytes that may be written in all; counted as they are written, whatever
    // sizes the archive declares.
    qint64 maximumUncompressedBytes = qint64(4) << 30;
    // The most entries, folders included, the archive may hold; counted as they are read.
    qint64 maximumEntryCount = std::numeric_limits<qint64>::max();
    // The most bytes an entry may unpack to for each byte it takes in the archive; 0 for no
    // limit. Small files that compress well (a run of blanks) pass: see the floor above.
    qint64 maximumCompressionRatio = 0;
    // The most components, the file's own name included, an entry's path may have. Every
    // path inside a folder is made, so an archive of very deep paths would leave a tree deeper
    // than path-based tools can remove.
    qsizetype maximumPathDepth = 128;
};

// Unpacks every entry of the archive into `targetDirectory` (made when missing).
//
// Archives come from outside, so entry names are checked before anything is written: an
// absolute name, a drive letter, a ".." component, or a path through a symbolic link
// or a file inside the target is refused (backslashes count as folder separators), and so
// is an entry that is itself a symbolic link. Nothing is ever written outside the target.
// An existing symbolic link in the place of a file being unpacked is replaced, never
// followed.
//
// Unpacking stops at the first error; the files written up to then stay in the target.
// Callers unpack into a fresh temporary folder and remove it when this fails.
bool unzip(const QString &zipPath, const QString &targetDirectory, const UnzipOptions &options, ns::Error *error);

// The names of the archive's entries, in archive order, as stored (folders end in "/").
// Names flagged as UTF-8, or valid as UTF-8, are read as UTF-8; others as Latin-1.
std::optional<QStringList> entryNames(const QString &zipPath, ns::Error *error);

} // namespace zip
