/*
 * Maps cloud paths to CloudKit records and carries out lookups, listings, uploads, downloads and
 * removals on them. A node's record name is derived from its path, so it can be fetched without a
 * search, while a directory's children are found by querying for nodes that refer to it. Lookups
 * by path and listings answer from a cache snapshot when there is one; downloads and removals go
 * to the server, and the results of writes are passed on to the cache. Steps that belong to one
 * request, such as a listing and its existence check, share one setup operation.
 */
#include "store/QLNCloudKitFileSystem.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNArrayExtensions.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNLogging.h"
#include "store/QLNCloudKitFileSystemFields.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace qlnck;

namespace
{

// With no slash lastIndexOf gives -1, so mid(0) returns the whole string: "a/b.txt" gives "b.txt"
// and "b.txt" gives itself. A path that ends in a slash gives an empty name.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Queues the block even when the caller is on the main thread already, so a completion sent this
// way does not run inside the call that asked for it.
void onMain(std::function<void()> block)
{
    ns::DispatchQueue::main()->async(std::move(block));
}

QString localFileOfAsset(const ck::Asset &asset)
{
    const QUrl url(asset.fileURL);
    return url.isLocalFile() ? url.toLocalFile() : asset.fileURL;
}

// The description must hold a %1 for the path, which is also stored under FilePathErrorKey so that
// callers need not parse the text.
ns::Error localFileError(const QString &description, const QString &path)
{
    return ns::Error::withDescription(
        QLNErrorDomain, QLNErrorCodeUnknown, description.arg(path), {}, { { ns::FilePathErrorKey, path } });
}

// Paths as a log line shows them.
QString describe(const QStringList &paths)
{
    return QLatin1Char('(') + paths.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// Relies on the root directory ending in a slash. With the root "/Data/", both "/a" and "a" become
// "/Data/a", and an empty path becomes the root itself. One leading slash is dropped, not several.
QString QLNCloudKitFileSystem::fullPathForPath(const QString &path) const
{
    return m_rootDirectory + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
}

// The name follows from the path alone, so creating the same path twice meets the same record
// instead of making a duplicate. Schema 1 also passes a path with the data-file prefix in front,
// which ends up between the record prefix and the path. Without a zone of its own the file system
// uses the default zone.
ck::RecordID QLNCloudKitFileSystem::recordIDForFullPath(const QString &fullPath) const
{
    return ck::RecordID(recordIDPrefix() + fullPath, m_recordZoneID.value_or(ck::RecordZoneID::defaultZone()));
}

ck::RecordID QLNCloudKitFileSystem::recordIDForPath(const QString &path) const
{
    return recordIDForFullPath(fullPathForPath(path));
}

// Cuts by length and does not compare the prefix, so it suits just those IDs that
// recordIDForFullPath has made.
QString QLNCloudKitFileSystem::fullPathFromRecordID(const ck::RecordID &recordID) const
{
    return recordID.recordName().mid(recordIDPrefix().size());
}

// The item's path loses the whole root, slash included: under the root "/Data/", the record for
// "/Data/a/b.txt" gives the name "b.txt" and the path "a/b.txt". fullPathForPath turns that back
// into the same full path.
QLNCloudItem QLNCloudKitFileSystem::itemForRecord(const ck::Record &record) const
{
    const QString fullPath = fullPathFromRecordID(record.recordID());
    const QString path = fullPath.mid(m_rootDirectory.size());
    if (record.boolForKey(kIsDirectoryKey))
        return QLNCloudDirectory { lastComponent(fullPath), path };
    return QLNCloudFile { lastComponent(fullPath), path, quint64(record.int64ForKey(kFileSizeKey)) };
}

// True when the error is a partial failure whose items all carry this CloudKit code. Two unknown
// items pass for UnknownItem; one unknown item and one network failure do not, so the real failure
// is not hidden. A partial failure that lists no items passes too, as all_of holds for an empty
// list.
bool QLNCloudKitFileSystem::partialErrorOnlyIncludesErrorCode(const ns::Error &error, qint64 code)
{
    const std::optional<ck::ItemErrors> items = ck::partialErrors(error);
    return items && std::all_of(items->cbegin(), items->cend(), [code](const ck::ItemError &item) {
        return item.error.domain() == ck::ErrorDomain && item.error.code() == code;
    });
}

// Stops at the root. With the root "/Data/", the parent of "/Data/a/b" is "/Data/a", but that of
// "/Data/a" comes out as "/Data", shorter than the root, and is replaced by "/Data/". The root is
// chopped by its slash for the prefix check because a parent has no slash at its end.
QString QLNCloudKitFileSystem::parentFullPath(const QString &fullPath) const
{
    const qsizetype slash = fullPath.lastIndexOf(QLatin1Char('/'));
    const QString parent = fullPath.left(slash);
    return parent.size() < m_rootDirectory.size() || !parent.startsWith(m_rootDirectory.chopped(1)) ? m_rootDirectory
                                                                                                    : parent;
}

// Builds the record in memory and sends nothing. The parent is referred to by ID without a look at
// whether it exists, and a file's size is left for uploadLocalFiles to add.
ck::Record QLNCloudKitFileSystem::nodeRecord(const QString &fullPath, bool isDirectory) const
{
    ck::Record record(fileSystemNodeRecordType(), recordIDForFullPath(fullPath));
    record.setBool(kIsDirectoryKey, isDirectory);
    // A directory goes with its parent; a file refers to its folder too, so that the folder's
    // removal finds it, but is removed on its own, before the folder.
    record.setReference(kDirectoryKey,
        ck::Reference { recordIDForFullPath(parentFullPath(fullPath)),
            isDirectory ? ck::ReferenceAction::DeleteSelf : ck::ReferenceAction::None });
    record.setString(kPathKey, fullPath);
    return record;
}

// Gives one entry per requested ID, in the order asked, with nullopt for a record that is absent:
// for a, b and c with b missing the result is a, nullopt, c. Callers match entries to their paths
// by index, so the batches must append in the order of the list. This goes to the server without a
// look at the cache.
void QLNCloudKitFileSystem::fetchRecordsByID(const QList<ck::RecordID> &recordIDs,
    const std::shared_ptr<QLNAsynchronousTaskQueue> &setup, RecordsCompletion completion)
{
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    auto fetched = std::make_shared<QList<std::optional<ck::Record>>>();
    QList<QLNAsynchronousTaskQueue::Task> tasks;
    qlnEnumerateObjectsInBatches(recordIDs, kRecordBatchSize, [&](const QList<ck::RecordID> &batch) {
        tasks.append([self, fetched, batch, setup](QLNAsynchronousTaskQueue::TaskCallback done) {
            auto fetch = ck::FetchRecordsOperation::make(batch);
            fetch->desiredKeys = kNodeKeys;
            fetch->fetchRecordsCompletionBlock
                = [fetched, batch, done](const QHash<ck::RecordID, ck::Record> &records, const ns::Error &error) {
                      // Walks the batch and not the hash, which has no order and no entry for a
                      // missing record. Either would shift the later results against their IDs.
                      for (const ck::RecordID &recordID : batch) {
                          const auto found = records.constFind(recordID);
                          fetched->append(found == records.cend() ? std::nullopt : std::optional(found.value()));
                      }
                      // Records that do not exist are the answer, not a failure to get one.
                      done(partialErrorOnlyIncludesErrorCode(error, ck::UnknownItem) ? ns::Error() : error, false);
                  };
            self->addOperation(fetch, setup);
        });
    });
    m_operationQueue.add(QLNAsynchronousTaskQueue::create(
        tasks, [fetched, completion](const ns::Error &error) { completion(*fetched, error); }));
}

void QLNCloudKitFileSystem::fetchRecordsAtPaths(const QStringList &paths, RecordsCompletion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("fetchRecordsAtPaths"),
        QStringLiteral("Retrieving records for paths: %1").arg(describe(paths)));
    if (!database()) {
        onMain([completion] { completion({}, noConnectionError()); });
        return;
    }
    // The snapshot is one consistent state for the whole loop. Paths it lacks become nullopt, just
    // as the server route reports them.
    if (const std::optional<ChangeCache> cache = cacheSnapshot()) {
        QList<std::optional<ck::Record>> records;
        for (const QString &path : paths) {
            const auto found = cache->recordsByFullPath.constFind(fullPathForPath(path));
            records.append(found == cache->recordsByFullPath.cend() ? std::nullopt : std::optional(found.value()));
        }
        // A cached answer reaches the completion before this call returns, unlike the two other
        // routes, so callers must have their state ready beforehand.
        completion(records, {});
        return;
    }
    fetchRecordsByID(
        qlnArrayByTransformingObjects(paths, [this](const QString &path) { return recordIDForPath(path); }),
        setupOperation(), std::move(completion));
}

// Absence is reported as a plain false with no error; an error means that the question could not
// be answered. One path goes in, so the last record is the only one.
void QLNCloudKitFileSystem::fileExistsAtPath(const QString &path, ExistenceCompletion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("fileExistsAtPath"),
        QStringLiteral("Checking existence of file: %1").arg(path));
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    fetchRecordsAtPaths(
        { path }, [self, completion](const QList<std::optional<ck::Record>> &records, const ns::Error &error) {
            if (error) {
                completion(false, false, error);
                return;
            }
            if (!records.isEmpty() && records.last()) {
                const bool isDirectory = records.last()->boolForKey(kIsDirectoryKey);
                self->log(QLNLoggingLevelVerbose, QStringLiteral("fileExistsAtPath"),
                    QStringLiteral("File exists. Is dir? %1").arg(isDirectory ? "YES" : "NO"));
                completion(true, isDirectory, {});
                return;
            }
            self->log(QLNLoggingLevelVerbose, QStringLiteral("fileExistsAtPath"), QStringLiteral("File doesn't exist"));
            completion(false, false, {});
        });
}

// Collects all pages of a query into one shared list. Each page that ends with a cursor starts
// another operation through this same method, and the completion runs once, after the page without
// a cursor or on the first error. Pages of 100, 100 and 30 records thus arrive as one list of 230.
void QLNCloudKitFileSystem::queryRecords(std::shared_ptr<ck::QueryOperation> operation,
    std::shared_ptr<QList<ck::Record>> records, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup,
    RecordListCompletion completion)
{
    const std::weak_ptr<QLNCloudKitFileSystem> weakSelf = weak_from_this();
    const std::optional<QStringList> desiredKeys = operation->desiredKeys;
    operation->recordFetchedBlock = [weakSelf, records](const ck::Record &record) {
        if (weakSelf.lock())
            records->append(record);
    };
    operation->queryCompletionBlock
        = [weakSelf, records, desiredKeys, completion](const ck::QueryCursor &cursor, const ns::Error &error) {
              const std::shared_ptr<QLNCloudKitFileSystem> self = weakSelf.lock();
              if (self && !error && !cursor.isNull()) {
                  // An operation made from a cursor does not bring the wanted keys along, so they
                  // are set again; otherwise later pages could carry the file data as well. It
                  // gets no setup, which was handed over with the first page.
                  auto next = ck::QueryOperation::make(cursor);
                  next->desiredKeys = desiredKeys;
                  self->queryRecords(next, records, nullptr, completion);
                  return;
              }
              // An error on a later page discards the earlier ones, so a caller does not take part
              // of a directory for all of it.
              completion(error ? QList<ck::Record>() : *records, error);
          };
    // Set here and not by the caller, so that follow-up pages, which come through this method too,
    // get the same zone.
    if (m_recordZoneID)
        operation->zoneID = *m_recordZoneID;
    addOperation(operation, setup);
}

// Finds direct children through the directory reference that nodeRecord sets; grandchildren refer
// to their own folder and do not match. Schema-1 data records have another type and stay out as
// well.
void QLNCloudKitFileSystem::queryChildren(const ck::RecordID &directoryID,
    const std::shared_ptr<QLNAsynchronousTaskQueue> &setup, RecordListCompletion completion)
{
    ck::Query query = ck::Query::referencing(fileSystemNodeRecordType(), kDirectoryKey, directoryID);
    query.sort = ck::SortDescriptor { kPathKey, true };
    auto operation = ck::QueryOperation::make(query);
    operation->desiredKeys = kNodeKeys;
    queryRecords(operation, std::make_shared<QList<ck::Record>>(), setup, std::move(completion));
}

void QLNCloudKitFileSystem::contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("contentsOfDirectoryAtPath"),
        QStringLiteral("Getting contents of directory at path: %1").arg(path));
    if (!database()) {
        onMain([completion] { completion({}, noConnectionError()); });
        return;
    }
    const QString fullPath = fullPathForPath(path);
    if (const std::optional<ChangeCache> cache = cacheSnapshot()) {
        const auto listing = cache->contentsByDirectoryPath.constFind(fullPath);
        // The cache knows the whole zone: a directory it does not list does not exist.
        const ns::Error error = listing == cache->contentsByDirectoryPath.cend() ? noSuchItemError(path) : ns::Error();
        // The listing is dereferenced only when there is no error, since with one the iterator is
        // the end of the cache.
        const QList<QLNCloudItem> items = error ? QList<QLNCloudItem>() : listing->values();
        onMain([completion, items, error] { completion(items, error); });
        return;
    }
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    const ck::RecordID directoryID = recordIDForFullPath(fullPath);
    queryChildren(directoryID, setup,
        [self, path, directoryID, setup, completion](const QList<ck::Record> &children, const ns::Error &error) {
            // On an error the list of children is empty, so this conversion is harmless and the
            // test below can look at both values together.
            const QList<QLNCloudItem> items = qlnArrayByTransformingObjects(
                children, [&self](const ck::Record &record) { return self->itemForRecord(record); });
            if (error || !items.isEmpty()) {
                onMain([completion, items, error] { completion(items, error); });
                return;
            }
            // Nothing refers to it: an empty directory, or none at all.
            self->fetchRecordsByID({ directoryID }, setup,
                [path, completion](const QList<std::optional<ck::Record>> &records, const ns::Error &fetchError) {
                    const bool exists = !records.isEmpty() && records.first();
                    // A failed fetch comes first: with it the record is missing as well, and
                    // reporting no such item would pass off an unreachable server as an absent
                    // directory.
                    const ns::Error result = fetchError ? fetchError : exists ? ns::Error() : noSuchItemError(path);
                    onMain([completion, result] { completion({}, result); });
                });
        });
}

void QLNCloudKitFileSystem::createDirectoryAtPath(const QString &path, Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("createDirectoryAtPath"),
        QStringLiteral("Creating directory at path: %1").arg(path));
    if (!database()) {
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    // The directory and every missing one above it; those that exist stay as they are.
    QStringList chain;
    // Walks up from the path and puts each step in front, so parents precede children. With the
    // root "/Data/" and the path "x/y", the chain becomes "/Data/x", "/Data/x/y". The root itself
    // is left out, so asking for it gives an empty chain and nothing to save.
    for (QString fullPath = fullPathForPath(path);
         fullPath != m_rootDirectory && fullPath.size() > m_rootDirectory.size(); fullPath = parentFullPath(fullPath))
        chain.prepend(fullPath);
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    const QList<ck::RecordID> chainIDs = qlnArrayByTransformingObjects(
        chain, [this](const QString &fullPath) { return recordIDForFullPath(fullPath); });
    fetchRecordsByID(chainIDs, setup,
        [self, chain, setup, completion](const QList<std::optional<ck::Record>> &records, const ns::Error &error) {
            if (error) {
                self->dispatchCompletion(completion, error);
                return;
            }
            // Gathered completely before anything is saved, so a file found standing anywhere in
            // the chain refuses the request without leaving some of its directories made.
            QList<ck::Record> missing;
            for (qsizetype i = 0; i < chain.size(); ++i) {
                if (i >= records.size() || !records.at(i)) {
                    missing.append(self->nodeRecord(chain.at(i), true));
                } else if (!records.at(i)->boolForKey(kIsDirectoryKey)) {
                    self->dispatchCompletion(
                        completion, operationRefusedError(QStringLiteral("A file stands at %1.").arg(chain.at(i))));
                    return;
                }
            }
            if (missing.isEmpty()) {
                self->dispatchCompletion(completion, {});
                return;
            }
            auto save = ck::ModifyRecordsOperation::make(missing, {});
            save->modifyRecordsCompletionBlock = [self, missing, completion](const QList<ck::Record> &saved,
                                                     const QList<ck::RecordID> &, const ns::Error &saveError) {
                // Made meanwhile by another machine: there now, as asked.
                const bool made = !saveError || partialErrorOnlyIncludesErrorCode(saveError, ck::ServerRecordChanged);
                // When the result counts as made, all requested directories are cached, including
                // those another machine created first, which the saved list lacks. After any other
                // failure only the records that were really saved go in.
                self->cacheWrites(made ? missing : saved, {});
                self->dispatchCompletion(completion, made ? ns::Error() : saveError);
            };
            self->addOperation(save, setup);
        });
}

void QLNCloudKitFileSystem::uploadLocalFile(const QString &localPath, const QString &path, Completion completion)
{
    uploadLocalFiles({ localPath }, { path }, std::move(completion));
}

// Sends the records of all files in one save. Only file nodes are written: folders above them are
// the business of createDirectoryAtPath.
void QLNCloudKitFileSystem::uploadLocalFiles(
    const QStringList &localPaths, const QStringList &paths, Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("uploadLocalFiles"),
        QStringLiteral("Uploading from paths %1 to paths %2").arg(describe(localPaths), describe(paths)));
    if (!database()) {
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    if (localPaths.size() != paths.size()) {
        dispatchCompletion(std::move(completion),
            operationRefusedError(QStringLiteral("An upload needs one cloud path per local file.")));
        return;
    }
    // Local files are checked while the records are built, so one unreadable file calls off the
    // whole upload before anything is sent. The completion is moved away on that route, which is
    // why it must return at once.
    QList<ck::Record> records;
    for (qsizetype i = 0; i < localPaths.size(); ++i) {
        const QFileInfo local(localPaths.at(i));
        if (!local.isFile() || !local.isReadable()) {
            dispatchCompletion(
                std::move(completion), localFileError(QStringLiteral("The file %1 cannot be read."), localPaths.at(i)));
            return;
        }
        const QString fullPath = fullPathForPath(paths.at(i));
        ck::Record node = nodeRecord(fullPath, false);
        node.setInt64(kFileSizeKey, local.size());
        // The bytes are read when the save runs; those of a file changed since are refused.
        const ck::Asset asset { local.absoluteFilePath(), local.size() };
        // Schema 2 keeps the bytes on the node itself, so three files make three records. Schema 1
        // puts them on a second record that refers to the node, so three files make six.
        if (m_schemaVersion == 2) {
            node.setAsset(kDataKey, asset);
            records.append(node);
        } else if (m_schemaVersion == 1) {
            ck::Record data(kDataFileRecordType, recordIDForFullPath(kDataFilePrefix + fullPath));
            data.setReference(kFileKey, ck::Reference { node.recordID(), ck::ReferenceAction::None });
            data.setAsset(kDataKey, asset);
            records.append(node);
            records.append(data);
        } else {
            log(QLNLoggingLevelError, QStringLiteral("uploadLocalFiles"), QStringLiteral("Invalid schema"));
        }
    }
    auto save = ck::ModifyRecordsOperation::make(records, {});
    // The delegate may adjust the configuration here because the operation has not been submitted
    // yet. It is given local paths for an upload but cloud paths for a download.
    if (m_delegate)
        m_delegate->cloudKitFileSystemCustomizeConfigurationForUploadOfFilesAtPaths(
            this, save->configuration(), localPaths);
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    // A record already at a path keeps its data; the caller hears of the conflict (item
    // error 14) rather than believing its file arrived.
    save->modifyRecordsCompletionBlock
        = [self, completion](const QList<ck::Record> &saved, const QList<ck::RecordID> &, const ns::Error &error) {
              // Runs before the error is passed on, since a save that failed in part may still
              // have stored some records.
              self->cacheWrites(saved, {});
              self->dispatchCompletion(completion, error);
          };
    addOperation(save, setupOperation());
}

void QLNCloudKitFileSystem::downloadFromPath(const QString &path, const QString &localPath, Completion completion)
{
    downloadFromPaths({ path }, { localPath }, std::move(completion));
}

// Fetches the data of all files in one operation and copies it out once the whole fetch has
// succeeded, so an error on one file means that none is written.
void QLNCloudKitFileSystem::downloadFromPaths(
    const QStringList &paths, const QStringList &localPaths, Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("downloadFromPaths"),
        QStringLiteral("Downloading from paths %1 to path %2").arg(describe(paths), describe(localPaths)));
    if (!database()) {
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    if (localPaths.size() != paths.size()) {
        dispatchCompletion(std::move(completion),
            operationRefusedError(QStringLiteral("A download needs one local path per cloud path.")));
        return;
    }
    QList<ck::RecordID> dataIDs;
    // Built in the order of the paths. The indexes of this list are used further down to get from
    // a failed record back to its cloud path and to its local file.
    for (const QString &path : paths)
        dataIDs.append(m_schemaVersion == 1 ? recordIDForFullPath(kDataFilePrefix + fullPathForPath(path))
                                            : recordIDForPath(path));
    auto fetch = ck::FetchRecordsOperation::make(dataIDs);
    fetch->desiredKeys = QStringList { kDataKey };
    if (m_delegate)
        m_delegate->cloudKitFileSystemCustomizeConfigurationForDownloadOfFilesAtPaths(
            this, fetch->configuration(), paths);
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    fetch->fetchRecordsCompletionBlock = [self, paths, localPaths, dataIDs, completion](
                                             const QHash<ck::RecordID, ck::Record> &records, ns::Error error) {
        // A record without its data is as broken as a missing one, for this file alone.
        ck::ItemErrors withoutData;
        // A fetch can succeed for a record whose data field is empty or holds another type.
        // Records that are absent altogether are skipped here, as the fetch reports those itself.
        for (const ck::RecordID &recordID : dataIDs) {
            const auto found = records.constFind(recordID);
            if (found != records.cend() && !found->assetForKey(kDataKey))
                withoutData.append({ recordID, {},
                    ck::makeError(
                        ck::UnknownItem, QStringLiteral("The record %1 has no data.").arg(recordID.recordName())) });
        }
        // Remembered before the error is replaced below. It later separates a fetch that went
        // through but brought a record without data from one that failed by itself.
        const bool fetched = !error;
        if (!withoutData.isEmpty())
            error = ck::makePartialFailure(ck::partialErrors(error).value_or(ck::ItemErrors()) + withoutData);
        if (error) {
            // Must come before the error is translated: the repairs look at the CloudKit error,
            // which the replacements below no longer show directly.
            self->performRepairsIfNecessaryForError(error);
            // Absent items are told apart from failures to reach them, so that the caller can
            // look elsewhere; and so are records that are there but hold no data (or hold it in
            // a field of another type), which fetching again does not change.
            if (partialErrorOnlyIncludesErrorCode(error, ck::UnknownItem) && withoutData.isEmpty()) {
                const ck::ItemErrors items = ck::partialErrors(error).value_or(ck::ItemErrors());
                // Only the first absent item is named. If its ID is the second in dataIDs, the
                // index is 1 and paths.at(1) is the path the caller asked for, not the record
                // name. Without a match the message lists all paths.
                const qsizetype index = items.isEmpty() ? -1 : dataIDs.indexOf(items.first().recordID);
                error = noSuchItemError(index < 0 ? paths.join(QStringLiteral(", ")) : paths.at(index));
            } else if (fetched) {
                error = unreadableItemError(paths.at(dataIDs.indexOf(withoutData.first().recordID)), error);
            }
            self->dispatchCompletion(completion, error);
            return;
        }
        for (qsizetype i = 0; i < dataIDs.size(); ++i) {
            // Missing data was turned into an error above, so the asset is dereferenced without a
            // check here. If a copy fails, the files copied before it stay where they are.
            const QString source = localFileOfAsset(*records.value(dataIDs.at(i)).assetForKey(kDataKey));
            // Never over a file that is there already.
            if (!QFile::copy(source, localPaths.at(i))) {
                self->dispatchCompletion(completion,
                    localFileError(QStringLiteral("The downloaded file cannot be written to %1."), localPaths.at(i)));
                return;
            }
        }
        self->dispatchCompletion(completion, {});
    };
    addOperation(fetch, setupOperation());
}

void QLNCloudKitFileSystem::removeItemAtPath(const QString &path, Completion completion)
{
    removeItemsAtPaths({ path }, std::move(completion));
}

// Looks up the items and everything below them, sorts the records and removes them. Paths that do
// not exist add nothing to the list and cause no error. The connection is checked by the fetch,
// which reports its lack through the same error branch.
void QLNCloudKitFileSystem::removeItemsAtPaths(const QStringList &paths, Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("removeItemsAtPaths"),
        QStringLiteral("Removing items at paths: %1").arg(describe(paths)));
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    fetchRecordsDescendedFromPaths(paths, [self, completion](QList<ck::Record> records, const ns::Error &error) {
        self->log(QLNLoggingLevelVerbose, QStringLiteral("removeItemsAtPaths"),
            QStringLiteral("Fetched records for removal: %1").arg(records.size()));
        if (error) {
            self->log(QLNLoggingLevelError, QStringLiteral("removeItemsAtPaths"),
                QStringLiteral("Error while fetching for deletion: %1").arg(error.debugDescription()));
            completion(error);
            return;
        }
        // Files first, then directories from the deepest up, so that an interrupted removal
        // never leaves a record whose directory is gone.
        std::stable_sort(records.begin(), records.end(), [](const ck::Record &a, const ck::Record &b) {
            // For the folder "/a" with "/a/b" and "/a/b/x.txt" in it, the order becomes the file,
            // then "/a/b", then "/a": more slashes in the name mean deeper. The record prefix is
            // the same in all names, so it does not affect the comparison. Two files compare as
            // equal and keep their order.
            const bool aIsDirectory = a.boolForKey(kIsDirectoryKey);
            const bool bIsDirectory = b.boolForKey(kIsDirectoryKey);
            if (aIsDirectory != bIsDirectory)
                return !aIsDirectory;
            return aIsDirectory
                && a.recordID().recordName().count(QLatin1Char('/'))
                > b.recordID().recordName().count(QLatin1Char('/'));
        });
        self->removeItemsWithRecordIDs(
            qlnArrayByTransformingObjects(records, [](const ck::Record &record) { return record.recordID(); }),
            completion);
    });
}

// Gives the records at the paths themselves and, for directories, of everything below. It starts
// with the records found, queues the directories among them, and leaves the descent to
// collectDescendants.
void QLNCloudKitFileSystem::fetchRecordsDescendedFromPaths(const QStringList &paths, RecordListCompletion completion)
{
    if (!database()) {
        onMain([completion] { completion({}, noConnectionError()); });
        return;
    }
    // Always from the server: a cache that missed a change would leave records behind.
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    fetchRecordsByID(
        qlnArrayByTransformingObjects(paths, [this](const QString &path) { return recordIDForPath(path); }), setup,
        [self, setup, completion](const QList<std::optional<ck::Record>> &records, const ns::Error &error) {
            if (error) {
                completion({}, error);
                return;
            }
            auto found = std::make_shared<QList<ck::Record>>();
            auto directories = std::make_shared<QList<ck::RecordID>>();
            for (const std::optional<ck::Record> &record : records) {
                if (!record)
                    continue;
                found->append(*record);
                if (record->boolForKey(kIsDirectoryKey))
                    directories->append(record->recordID());
            }
            self->collectDescendants(directories, found, setup, completion);
        });
}

// Goes down level by level, one query at a time. Each call takes the first waiting directory,
// appends its children to the found list and its subdirectories to the queue, then calls itself.
// For "a" holding "b" and "c", the queue goes from a to b, c and then to whatever those hold. An
// empty queue ends it. Both lists are shared between the calls because each answer arrives after
// the call that asked has returned.
void QLNCloudKitFileSystem::collectDescendants(std::shared_ptr<QList<ck::RecordID>> directories,
    std::shared_ptr<QList<ck::Record>> found, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup,
    RecordListCompletion completion)
{
    if (directories->isEmpty()) {
        completion(*found, {});
        return;
    }
    const ck::RecordID directory = directories->takeFirst();
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    queryChildren(directory, setup,
        [self, directories, found, setup, completion](const QList<ck::Record> &children, const ns::Error &error) {
            if (error) {
                // A single failed query drops what was found so far; removing an incomplete set
                // could delete a folder while its unseen contents remain.
                completion({}, error);
                return;
            }
            for (const ck::Record &child : children) {
                found->append(child);
                if (child.boolForKey(kIsDirectoryKey))
                    directories->append(child.recordID());
            }
            self->collectDescendants(directories, found, setup, completion);
        });
}

// Deletes in batches cut from the list as given, so the caller's order, files before folders, must
// hold from one batch to the next. The IDs are not sorted or checked here.
void QLNCloudKitFileSystem::removeItemsWithRecordIDs(const QList<ck::RecordID> &recordIDs, Completion completion)
{
    log(QLNLoggingLevelVerbose, QStringLiteral("removeItemsWithRecordIDs"),
        QStringLiteral("Removing items with recordIDs: %1").arg(recordIDs.size()));
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    QList<QLNAsynchronousTaskQueue::Task> tasks;
    qlnEnumerateObjectsInBatches(recordIDs, kRecordBatchSize, [&](const QList<ck::RecordID> &batch) {
        tasks.append([self, batch, setup](QLNAsynchronousTaskQueue::TaskCallback done) {
            auto remove = ck::ModifyRecordsOperation::make({}, batch);
            remove->modifyRecordsCompletionBlock = [self, done](const QList<ck::Record> &,
                                                       const QList<ck::RecordID> &removed, const ns::Error &error) {
                // Done whatever the error says, because a batch that failed in part may still have
                // removed records, and the cache must not go on listing them.
                self->cacheWrites({}, removed);
                // Applies when every failed item has this code. If one item in the batch failed
                // for another reason, the error goes on to the queue.
                if (partialErrorOnlyIncludesErrorCode(error, ck::ServerRecordChanged)) {
                    self->log(QLNLoggingLevelWarning, QStringLiteral("removeItemsWithRecordIDs"),
                        QStringLiteral("Some records failed to be removed. Usually due to out-of-date query caching "
                                       "or other devices removing items. Will self correct. Ignoring: %1")
                            .arg(error.debugDescription()));
                    done({}, false);
                    return;
                }
                done(error, false);
            };
            self->addOperation(remove, setup);
        });
    });
    auto queue = QLNAsynchronousTaskQueue::create(tasks, std::move(completion));
    // Holds back the whole queue, not just each operation in it, until the setup is over.
    queue->addDependency(setup);
    m_operationQueue.add(queue);
}

// Tells callers which optional operations they may use. Anything not listed falls to the default
// and is reported as unsupported, so implementing another one also needs a case here.
bool QLNCloudKitFileSystem::respondsTo(Optional operation) const
{
    switch (operation) {
    case Optional::UploadLocalFiles:
    case Optional::DownloadFromPaths:
    case Optional::RemoveItemsAtPaths:
    case Optional::PrimeForActivity:
    case Optional::FileUploadMaximumBatchSize:
    case Optional::FileDownloadMaximumBatchSize:
    case Optional::FetchCloudTime:
        return true;
    default:
        return false;
    }
}
