#pragma once

#include <QString>

namespace zip
{

// Errors of zipping and unzipping. The description names the file or entry concerned;
// the path of the archive or file is under ns::FilePathErrorKey.
inline const QString ErrorDomain = QStringLiteral("ZipErrorDomain");

enum ErrorCode : qint64 {
    // A file or folder to be archived, or the archive itself, cannot be read.
    ErrorCodeReadFailed = 1,
    // The archive, or a file being unpacked, cannot be written.
    ErrorCodeWriteFailed = 2,
    // Not a zip archive, or truncated, or an entry's data does not match its checksum or size.
    ErrorCodeDamagedArchive = 3,
    // An entry name that would place a file outside the target folder, or an entry that is a
    // symbolic link.
    ErrorCodeUnsafeEntryName = 4,
    // Unpacking would write more than the allowed number of bytes.
    ErrorCodeSizeLimitExceeded = 5,
    // A file to be unpacked exists already and overwriting is off.
    ErrorCodeEntryExists = 6,
    // An encrypted entry, or one compressed with a method other than deflate.
    ErrorCodeUnsupportedEntry = 7,
    // Two files to be archived under the same name.
    ErrorCodeDuplicateEntryName = 8,
    // The archive holds more entries than allowed.
    ErrorCodeTooManyEntries = 9,
    // An entry unpacks to more bytes, for each byte it takes in the archive, than allowed.
    ErrorCodeCompressionRatioExceeded = 10,
    // An entry's path has more components than allowed.
    ErrorCodePathTooDeep = 11,
};

} // namespace zip
