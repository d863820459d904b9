#pragma once

#include "platform/foundation/Error.h"
#include "platform/zip/ZipError.h"

#include <QString>
#include <QStringList>

namespace zip
{

// Writing zip archives (deflate, UTF-8 entry names, zip64 for files of 4 GiB and more).
// The archive is written under a temporary name beside `zipPath` and renamed into place
// only when complete: on any failure an existing file at `zipPath` is left as it was
// and no partial archive remains.

struct ZipOptions {
    // How hard entries are deflated, from 1 (fastest) to 9 (smallest), 0 to store them as they
    // are, -1 for zlib's own default (6); any other level is an error. Every level is read
    // back by the same reader, so the choice is the writer's alone: speed against the bytes to
    // store or send.
    int compressionLevel = -1;
};

// Level 4, zlib's cheapest level with lazy matching: on a library's store it takes 40% of the
// default level's time for 7% more bytes, while levels 1 to 3 save little more time for 12-17%
// more bytes. For archives written while the user waits.
inline constexpr ZipOptions kQuickDeflate { .compressionLevel = 4 };

// Archives the contents of `directory`, recursively, under names relative to it
// ("Archive/Media/a.png"); an empty folder becomes an entry of its own ("Archive/Empty/").
// Symbolic links and special files are not archived (each is logged), so that an archive of
// a folder holds only what is inside it. When `zipPath` lies inside `directory`, the archive
// being replaced is not archived into its successor.
bool zipDirectory(const QString &directory, const QString &zipPath, ns::Error *error);

// Archives each file under its own file name, at the top level of the archive. Two files
// with the same file name are an error.
bool zipFiles(const QStringList &files, const QString &zipPath, ns::Error *error);
bool zipFiles(const QStringList &files, const QString &zipPath, const ZipOptions &options, ns::Error *error);

} // namespace zip
