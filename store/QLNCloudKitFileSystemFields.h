#pragma once

#include <QString>
#include <QStringList>

// Field names and record-name prefixes of the CloudKit file system's records, shared by its
// parts.
namespace qlnck
{

inline const QString kIsDirectoryKey = QStringLiteral("isDirectory");
inline const QString kPathKey = QStringLiteral("path");
inline const QString kDirectoryKey = QStringLiteral("directory");
inline const QString kFileSizeKey = QStringLiteral("fileSize");
inline const QString kDataKey = QStringLiteral("data");
inline const QString kFileKey = QStringLiteral("file");
// The small fields every lookup asks for; never the data.
inline const QStringList kNodeKeys { kIsDirectoryKey, kFileSizeKey, kPathKey };
// A schema-1 file's data record is named after its node with this in front.
inline const QString kDataFilePrefix = QStringLiteral("DataFile_");
inline const QString kDataFileRecordType = QStringLiteral("QLNDataFile");
inline const QString kSchema2NodePrefix = QStringLiteral("QLNFileSystemNode_");

} // namespace qlnck
