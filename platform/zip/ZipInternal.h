#pragma once

#include "platform/foundation/Error.h"
#include "platform/zip/ZipError.h"

#include <QString>
#include <zlib.h>

// What zipping and unzipping share; not for use outside this folder.
namespace zip
{

// Files are copied in and out of archives in pieces of this size.
constexpr qint64 kChunkBytes = 64 * 1024;
// Bit 11 of the general-purpose flags: the entry name is UTF-8.
constexpr uLong kUtf8NameFlag = 1 << 11;

// A text of this layer, translated in the "zip" context.
QString tr(const char *text);
// An error about the file or archive at `path`.
ns::Error makeError(ErrorCode code, const QString &description, const QString &path);

} // namespace zip
