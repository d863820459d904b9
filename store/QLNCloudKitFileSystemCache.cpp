/*
 * Keeps a local picture of the zone's file records, brought up to date by fetching what changed
 * since a stored token. A cache file read by prepareCache stays unconfirmed until
 * useCacheForAccount is told the account and either adopts or discards it. Priming works on a copy
 * of its own, page by page, and installs it only when complete, with local writes made meanwhile
 * replayed on top. m_cacheMutex guards the in-memory state these steps share. Two methods stand
 * apart: one subscribes to new files, the other deletes records whose data stays missing.
 */
#include "store/QLNCloudKitFileSystem.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/sync/QLNChecksum.h"
#include "platform/sync/QLNCloudItemCoding.h"
#include "platform/sync/QLNLogging.h"
#include "store/QLNCloudKitFileSystemFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>

using namespace qlnck;

namespace
{

// These strings are part of the file format and serve both the encoding and the decoding below.
// After changing one, files already on disk no longer yield that value.
const QString kContentsKey = QStringLiteral("contentsByDirectoryPath");
const QString kRecordsKey = QStringLiteral("recordsByFullPath");
const QString kTokenKey = QStringLiteral("serverChangeToken");
const QString kUserKey = QStringLiteral("userRecordName");
const QString kDirectoryPathKey = QStringLiteral("directoryPath");
const QString kItemsKey = QStringLiteral("items");
// Far beyond any zone the engine fills, yet a bound on what a damaged file can make us build.
constexpr qsizetype kMaximumCachedCount = 1 << 22;

using Presence = ns::KeyedUnarchiver::Presence;

} // namespace

// One directory's listing in the cache file.
class QLNCloudKitFileSystem::ListingCoding final : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("QLNCloudKitListing");

    ListingCoding(QString directoryPath, QList<QLNCloudItem> items)
        : directoryPath(std::move(directoryPath))
        , items(std::move(items))
    {
    }
    // A constructor has no result to report a failed decode with, so whatever is absent is simply
    // left empty here. The count limit applies to each decoded list separately.
    explicit ListingCoding(ns::KeyedUnarchiver &unarchiver)
    {
        directoryPath = unarchiver.decodeString(kDirectoryPathKey, Presence::Required).value_or(QString());
        auto decoded = unarchiver.decodeObjects<QLNCloudItemCoding>(kItemsKey, kMaximumCachedCount, Presence::Required);
        if (decoded) {
            for (const std::unique_ptr<QLNCloudItemCoding> &item : *decoded)
                items.append(item->item());
        }
    }

    QString className() const override { return ClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override
    {
        archiver.encodeString(directoryPath, kDirectoryPathKey);
        std::vector<std::unique_ptr<QLNCloudItemCoding>> codings;
        for (const QLNCloudItem &item : items)
            codings.push_back(std::make_unique<QLNCloudItemCoding>(item));
        archiver.encodeObjects(codings, kItemsKey);
    }

    QString directoryPath;
    QList<QLNCloudItem> items;
};

// The cache file's root: the records, the listings, the token and the account they belong to.
class QLNCloudKitFileSystem::CacheCoding final : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("QLNCloudKitCache");

    // Makes the cache file's classes decodable.
    static void registerClasses();

    explicit CacheCoding(ChangeCache cache)
        : cache(std::move(cache))
    {
    }
    // Rebuilds the maps from flat lists: the file holds no map keys for records or items, so they
    // are derived again from the entries themselves. A token that cannot be decoded stays null,
    // which makes prepareCache throw the whole result away.
    explicit CacheCoding(ns::KeyedUnarchiver &unarchiver)
    {
        cache.userRecordName = unarchiver.decodeString(kUserKey, Presence::Required).value_or(QString());
        if (auto token = unarchiver.decodeObject<ck::ServerChangeToken>(kTokenKey, Presence::Required))
            cache.serverChangeToken = *token;
        if (auto records = unarchiver.decodeObjects<ck::Record>(kRecordsKey, kMaximumCachedCount, Presence::Required)) {
            // cacheRecord keys this map by the path derived from the record's ID, while here the
            // key comes from the path field. That field must therefore stay among kNodeKeys, or
            // reloaded records could not be found by path.
            for (const std::unique_ptr<ck::Record> &record : *records)
                cache.recordsByFullPath.insert(record->stringForKey(kPathKey), *record);
        }
        if (auto listings
            = unarchiver.decodeObjects<ListingCoding>(kContentsKey, kMaximumCachedCount, Presence::Required)) {
            for (const std::unique_ptr<ListingCoding> &listing : *listings) {
                // operator[] makes the listing even when it has no items, so an empty directory
                // comes back as known and empty rather than unknown.
                QMap<QString, QLNCloudItem> &contents = cache.contentsByDirectoryPath[listing->directoryPath];
                // The key is the item's own path, whichever alternative the variant holds.
                // uncacheRecordID removes entries by full path, so the two have to agree.
                for (const QLNCloudItem &item : listing->items)
                    contents.insert(std::visit([](const auto &entry) { return entry.path; }, item), item);
            }
        }
    }

    QString className() const override { return ClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override
    {
        archiver.encodeString(cache.userRecordName, kUserKey);
        archiver.encodeObject(&cache.serverChangeToken, kTokenKey);
        std::vector<std::unique_ptr<ck::Record>> records;
        for (const ck::Record &record : cache.recordsByFullPath)
            records.push_back(std::make_unique<ck::Record>(record));
        archiver.encodeObjects(records, kRecordsKey);
        std::vector<std::unique_ptr<ListingCoding>> listings;
        for (auto it = cache.contentsByDirectoryPath.cbegin(); it != cache.contentsByDirectoryPath.cend(); ++it)
            listings.push_back(std::make_unique<ListingCoding>(it.key(), it->values()));
        archiver.encodeObjects(listings, kContentsKey);
    }

    ChangeCache cache;
};

// The name is a checksum of the archived zone ID, with the default zone used while none is set, so
// that each zone has its own file. The account is not part of it: two accounts with the same zone
// name reach the same file, which is why the file also stores the user's record name for
// useCacheForAccount to compare.
QString QLNCloudKitFileSystem::cacheFilename() const
{
    const QByteArray zone = ns::KeyedArchive::archivedData(m_recordZoneID.value_or(ck::RecordZoneID::defaultZone()));
    return qlnMd5Checksum(zone) + QStringLiteral(".qlncloudkitcache.v2");
}

// Returns a plain file path, preferring the environment's directory over the platform's cache
// location. As the name depends on m_recordZoneID, the path changes when the zone does.
QString QLNCloudKitFileSystem::cacheURL() const
{
    const QString directory = m_environment.cacheDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        : m_environment.cacheDirectory;
    return QDir(directory).filePath(cacheFilename());
}

// Hands out a copy taken under the lock, so the caller can work through it while primings and
// local writes go on changing the original.
std::optional<QLNCloudKitFileSystem::ChangeCache> QLNCloudKitFileSystem::cacheSnapshot() const
{
    const std::lock_guard locker(m_cacheMutex);
    return m_cache;
}

bool QLNCloudKitFileSystem::isCacheLoaded() const
{
    const std::lock_guard locker(m_cacheMutex);
    return m_cache.has_value();
}

// Forgets the confirmed cache alone; the file and an unconfirmed cache stay. Unless
// useCacheForAccount adopts one first, the next priming starts with a null token and fetches
// everything.
void QLNCloudKitFileSystem::clearInMemoryCache()
{
    const std::lock_guard locker(m_cacheMutex);
    m_cache.reset();
}

// Unlike clearInMemoryCache, this also forgets the unconfirmed cache and deletes the file, so a
// later launch has nothing to adopt. The inner block releases the mutex before the disk is
// touched.
void QLNCloudKitFileSystem::dropCache()
{
    {
        const std::lock_guard locker(m_cacheMutex);
        m_cache.reset();
        m_unconfirmedCache.reset();
    }
    QFile::remove(cacheURL());
}

// The point where a cache read from disk becomes usable. A cache of another account is dropped
// first, then the unconfirmed one takes its place if its stored user matches. For instance, a file
// written for user A and loaded before user B is confirmed fails the comparison and is discarded,
// leaving B without a cache.
void QLNCloudKitFileSystem::useCacheForAccount(const QString &userRecordName)
{
    const std::lock_guard locker(m_cacheMutex);
    m_userRecordName = userRecordName;
    if (m_cache && m_cache->userRecordName != userRecordName)
        m_cache.reset();
    if (m_unconfirmedCache && m_unconfirmedCache->userRecordName == userRecordName)
        m_cache = std::move(m_unconfirmedCache);
    // Needed in both cases: a mismatched cache must not be adopted later, and moving out of an
    // optional leaves it engaged with a moved-from value.
    m_unconfirmedCache.reset();
}

// Reads the file before it is known whose it is, so the result waits in m_unconfirmedCache and
// answers nothing yet. A missing file is normal and returns silently. One that cannot be opened is
// handled like a damaged one, since it yields no data to decode: it is deleted, and priming starts
// from the beginning.
void QLNCloudKitFileSystem::prepareCache()
{
    QFile file(cacheURL());
    if (!file.exists())
        return;
    CacheCoding::registerClasses();
    ns::Error error;
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    std::unique_ptr<CacheCoding> coding = ns::KeyedArchive::unarchivedObject<CacheCoding>(data, &error);
    // A cache without a token is of no use: priming could not ask for the changes since it, and
    // continuePriming would clear its maps anyway.
    if (!coding || coding->cache.serverChangeToken.isNull()) {
        log(QLNLoggingLevelError, QStringLiteral("prepareCache"),
            QStringLiteral("Failed to read in cached data. Resetting cache."));
        file.remove();
        return;
    }
    // The lock is taken only now, so that nobody waits for the disk read and the decoding.
    const std::lock_guard locker(m_cacheMutex);
    m_unconfirmedCache = std::move(coding->cache);
}

void QLNCloudKitFileSystem::CacheCoding::registerClasses()
{
    QLNCloudItemCoding::registerClasses();
    ns::KeyedArchive::registerClass<ListingCoding>(ListingCoding::ClassName);
    ns::KeyedArchive::registerClass<CacheCoding>(ClassName);
}

// Writes through QSaveFile, which fills a temporary file and puts it in place of the old one only
// at commit, so a failure on the way leaves the previous file as it was. The cache is a parameter,
// not read from m_cache, because continuePriming saves its working copy before that is installed.
void QLNCloudKitFileSystem::writeCacheFile(const ChangeCache &cache) const
{
    CacheCoding::registerClasses();
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(CacheCoding(cache), &error);
    // The cache names the user's files: it is the user's alone, as is the folder made for it
    // where a new user has none yet, whatever the umask.
    const QString folder = QFileInfo(cacheURL()).absolutePath();
    QSaveFile file(cacheURL());
    QString failure;
    // Each step runs only if those before it succeeded. The mode is narrowed after opening but
    // before the first byte is written, so the names are at no time in a file that others may
    // read.
    if (data.isEmpty())
        failure = error.debugDescription();
    else if (!ns::makePrivateFolder(folder))
        failure = QStringLiteral("its folder %1 cannot be made").arg(folder);
    else if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (::fchmod(file.handle(), 0600) != 0)
        failure = qt_error_string(errno);
    else if (file.write(data) != data.size() || !file.commit())
        failure = file.errorString();
    // The cache is only a shortcut; the next priming writes it again.
    if (!failure.isEmpty())
        log(QLNLoggingLevelError, QStringLiteral("storeCacheToDisk"),
            QStringLiteral("The cache file %1 could not be written: %2").arg(cacheURL(), failure));
}

// Does nothing without a token, since prepareCache would reject such a file. The snapshot is a
// copy, so encoding and writing happen without the mutex.
void QLNCloudKitFileSystem::storeCacheToDisk()
{
    if (const std::optional<ChangeCache> cache = cacheSnapshot(); cache && !cache->serverChangeToken.isNull())
        writeCacheFile(*cache);
}

// Queues a single task that copies the cache, lets continuePriming update the copy and then gives
// up its share of the running count. The callbacks hold self, which keeps the object alive until
// the completion is dispatched. Without a database the completion gets an error and nothing is
// queued.
void QLNCloudKitFileSystem::primeForActivity(Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("primeForActivity"), QStringLiteral("Priming CloudKit cache"));
    if (!database()) {
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    auto queue = QLNAsynchronousTaskQueue::create({ [self, setup](QLNAsynchronousTaskQueue::TaskCallback done) {
        // Without a zone there is nothing to fetch from, so the old picture is dropped and the
        // task ends without an error. This returns before the running count is raised, which keeps
        // the count balanced.
        if (!self->m_recordZoneID) {
            self->clearInMemoryCache();
            done({}, false);
            return;
        }
        // From the cache when it is this account's, else from the beginning.
        auto working = std::make_shared<ChangeCache>();
        {
            // The count goes up under the same lock that covers the copying. Local writes made
            // before this block are already in the copied cache, if there is one, and later ones
            // are recorded in m_writesWhilePriming, so none falls between the two.
            const std::lock_guard locker(self->m_cacheMutex);
            ++self->m_primingsRunning;
            if (self->m_cache && self->m_cache->userRecordName == self->m_userRecordName)
                *working = *self->m_cache;
            working->userRecordName = self->m_userRecordName;
        }
        self->continuePriming(working, false, setup, [self, done](const ns::Error &error) {
            {
                // Overlapping primings share one list of writes, so only the last to end may clear
                // it. With two running, the first to finish takes the count from 2 to 1 and leaves
                // the list for the other to replay.
                const std::lock_guard locker(self->m_cacheMutex);
                if (--self->m_primingsRunning == 0)
                    self->m_writesWhilePriming.clear();
            }
            done(error, false);
        });
    } },
        [self, completion = std::move(completion)](
            const ns::Error &error) { self->dispatchCompletion(completion, error); });
    // Priming needs the account the set-up confirms.
    queue->addDependency(setup);
    m_primingQueue.add(queue);
}

// Fetches one page of changes after the working copy's token, applies it and calls itself until no
// more are coming. The restarted flag travels with every page, so the fall-back to a full fetch
// happens at most once per priming.
void QLNCloudKitFileSystem::continuePriming(std::shared_ptr<ChangeCache> working, bool restarted,
    std::shared_ptr<QLNAsynchronousTaskQueue> setup, Completion completion)
{
    // With no token the fetch starts over, so entries still in the maps have no known state behind
    // them; a file deleted long ago could stay listed.
    if (working->serverChangeToken.isNull()) {
        working->recordsByFullPath.clear();
        working->contentsByDirectoryPath.clear();
    }
    log(QLNLoggingLevelVerbose, QStringLiteral("continuePriming"),
        QStringLiteral("Beginning change processing for CloudKit."));
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    auto fetch = ck::FetchRecordZoneChangesOperation::make(*m_recordZoneID, working->serverChangeToken);
    fetch->desiredKeys = kNodeKeys;
    // The blocks of one operation run one after another, so the working copy needs no lock.
    fetch->recordChangedBlock = [self, working](const ck::Record &record) { self->cacheRecord(*working, record); };
    fetch->recordWithIDWasDeletedBlock
        = [self, working](const ck::RecordID &recordID, const QString &) { self->uncacheRecordID(*working, recordID); };
    // The zone's block and the operation's final block are called separately, so the token, the
    // flag and the zone's own error are kept here in between. Shared ownership keeps the page
    // alive for both.
    struct Page {
        ck::ServerChangeToken token;
        bool moreComing = false;
        ns::Error error;
    };
    auto page = std::make_shared<Page>();
    fetch->recordZoneFetchCompletionBlock = [page](const ck::RecordZoneID &, const ck::ServerChangeToken &token,
                                                bool moreComing, const ns::Error &error) {
        page->token = token;
        page->moreComing = moreComing;
        page->error = error;
    };
    fetch->fetchRecordZoneChangesCompletionBlock
        = [self, working, restarted, setup, completion, page](ns::Error error) {
              self->log(QLNLoggingLevelVerbose, QStringLiteral("continuePriming"),
                  QStringLiteral("Completing CloudKit fetch record changes"));
              // The zone's error counts only when the operation as a whole reports none.
              if (!error)
                  error = page->error;
              if (error) {
                  // The cache never holds a half-built picture: it goes, and one fetch from the
                  // beginning follows a failed incremental one (an expired token, say), unless
                  // the server could not be reached, which it could not be now either.
                  self->clearInMemoryCache();
                  // The token is set after the first page, so a fetch that began without one but
                  // failed on its second page also gets its one restart. A failure after that goes
                  // to the completion.
                  if (!working->serverChangeToken.isNull() && !restarted && !ck::isConnectionError(error)) {
                      auto fresh = std::make_shared<ChangeCache>();
                      fresh->userRecordName = working->userRecordName;
                      self->continuePriming(fresh, true, setup, completion);
                      return;
                  }
                  completion(error);
                  return;
              }
              // The file is rewritten only when the token has moved. Records and token are saved
              // together, so a file left by an interrupted priming is still a state to continue
              // from: the next fetch asks for the changes after that token.
              const bool moved = !(page->token == working->serverChangeToken);
              working->serverChangeToken = page->token;
              if (moved)
                  self->writeCacheFile(*working);
              if (page->moreComing) {
                  self->log(QLNLoggingLevelVerbose, QStringLiteral("continuePriming"),
                      QStringLiteral("More changes coming..."));
                  self->continuePriming(working, restarted, setup, completion);
                  return;
              }
              {
                  // The cache itself is replaced under the lock once everything has arrived.
                  const std::lock_guard locker(self->m_cacheMutex);
                  // The replay goes last because fetched pages may show a file as it was before
                  // this machine changed it. Without it, a directory made here while the last page
                  // was on its way could vanish from its parent's listing until the next priming.
                  for (const CachedWrite &write : std::as_const(self->m_writesWhilePriming)) {
                      for (const ck::Record &record : write.saved)
                          self->cacheRecord(*working, record);
                      for (const ck::RecordID &recordID : write.removed)
                          self->uncacheRecordID(*working, recordID);
                  }
                  // The account may have changed while pages were arriving. The result is then
                  // dropped, and m_cache stays as useCacheForAccount left it.
                  if (working->userRecordName == self->m_userRecordName)
                      self->m_cache = *working;
              }
              completion({});
          };
    addOperation(fetch, setup);
}

// Puts one record into both maps of the given cache: under its own path, and as an item in its
// parent's listing. Records of another type or name prefix are ignored. It takes no lock itself,
// so a caller passing m_cache must hold m_cacheMutex, as cacheWrites does.
void QLNCloudKitFileSystem::cacheRecord(ChangeCache &cache, const ck::Record &record) const
{
    if (record.recordType() != fileSystemNodeRecordType()
        || !record.recordID().recordName().startsWith(recordIDPrefix()))
        return;
    const QString fullPath = fullPathFromRecordID(record.recordID());
    if (fullPath.isEmpty()) {
        log(QLNLoggingLevelError, QStringLiteral("cacheRecord"),
            QStringLiteral("Got a record with no path: %1").arg(record.recordID().recordName()));
        return;
    }
    // The cache holds what a priming would fetch: the small fields, never the data.
    ck::Record node(record.recordType(), record.recordID());
    node.setRecordChangeTag(record.recordChangeTag());
    for (const QString &key : kNodeKeys) {
        if (const std::optional<ck::FieldValue> value = record.objectForKey(key))
            node.setObject(key, *value);
    }
    cache.recordsByFullPath.insert(fullPath, node);
    const QLNCloudItem item = itemForRecord(node);
    // A directory gets its listing at once, so that an empty one is known to be empty. An existing
    // listing must survive: if /x/f is cached before /x, the insertion below has already made the
    // listing of /x with f in it.
    if (std::holds_alternative<QLNCloudDirectory>(item) && !cache.contentsByDirectoryPath.contains(fullPath))
        cache.contentsByDirectoryPath.insert(fullPath, {});
    // The root has no parent to be listed in.
    if (fullPath != m_rootDirectory)
        cache.contentsByDirectoryPath[parentFullPath(fullPath)].insert(fullPath, item);
    log(QLNLoggingLevelVerbose, QStringLiteral("cacheRecord"),
        QStringLiteral("Cached insert/update: %1").arg(fullPath));
}

// Takes the path out of the records and out of its parent's listing, under the same locking rule
// as cacheRecord. Using find instead of operator[] keeps a deletion in an unknown directory from
// creating a listing for it. A removed directory's own listing stays, and its entries leave it
// only through their own deletions.
void QLNCloudKitFileSystem::uncacheRecordID(ChangeCache &cache, const ck::RecordID &recordID) const
{
    if (!recordID.recordName().startsWith(recordIDPrefix()))
        return;
    const QString fullPath = fullPathFromRecordID(recordID);
    const auto parent = cache.contentsByDirectoryPath.find(parentFullPath(fullPath));
    if (parent != cache.contentsByDirectoryPath.end())
        parent->remove(fullPath);
    cache.recordsByFullPath.remove(fullPath);
    log(QLNLoggingLevelVerbose, QStringLiteral("uncacheRecordID"), QStringLiteral("Cached deletion: %1").arg(fullPath));
}

// Lets this machine see its own writes before the next priming. While a priming runs they are also
// recorded, even with no cache in place, because its copy was taken earlier and would replace
// m_cache without them. Saves go before removals, so a path named in both ends up removed.
void QLNCloudKitFileSystem::cacheWrites(const QList<ck::Record> &saved, const QList<ck::RecordID> &removed)
{
    if (saved.isEmpty() && removed.isEmpty())
        return;
    const std::lock_guard locker(m_cacheMutex);
    if (m_primingsRunning > 0)
        m_writesWhilePriming.append({ saved, removed });
    if (!m_cache)
        return;
    for (const ck::Record &record : saved)
        cacheRecord(*m_cache, record);
    for (const ck::RecordID &recordID : removed)
        uncacheRecordID(*m_cache, recordID);
}

void QLNCloudKitFileSystem::subscribeForPushNotifications(Completion completion)
{
    // The task below holds on to this very database, so what was checked here is what the
    // subscription is saved to, however long the task waits in the queue.
    const std::shared_ptr<ck::Database> currentDatabase = database();
    if (!currentDatabase) {
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    ck::QuerySubscription subscription;
    subscription.subscriptionID = QStringLiteral("QLNFileAddedSubscription");
    subscription.recordType = fileSystemNodeRecordType();
    // Files only: a directory has no size.
    subscription.int64KeyAbove = QStringLiteral("fileSize");
    subscription.int64Bound = 0;
    subscription.options = ck::FiresOnRecordCreation;
    subscription.notificationInfo = ck::NotificationInfo { true, QString() };
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    m_operationQueue.add(QLNAsynchronousTaskQueue::create(
        { [currentDatabase, subscription](QLNAsynchronousTaskQueue::TaskCallback done) {
            currentDatabase->saveSubscription(subscription,
                [done](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { done(error, false); });
        } },
        [self, completion = std::move(completion)](const ns::Error &error) {
            if (error)
                self->log(QLNLoggingLevelError, QStringLiteral("subscribeForPushNotifications"),
                    QStringLiteral("Error while saving CloudKit subscription: %1").arg(error.debugDescription()));
            self->dispatchCompletion(completion, error);
        }));
}

// Deletes file records whose data has stayed missing, in stages: collect what the server calls
// unknown, note when each was first seen, then ask once more about those noted long enough ago and
// delete what still lacks data. The later stages run in completion blocks, after this method has
// returned.
void QLNCloudKitFileSystem::performRepairsIfNecessaryForError(const ns::Error &error)
{
    const std::optional<ck::ItemErrors> items = ck::partialErrors(error);
    if (!ck::isCloudError(error, ck::PartialFailure) || !items)
        return;
    // Only an item the server says is missing, or that came without its data, is a
    // candidate; a rate limit or a lost connection says nothing about the record.
    QList<ck::RecordID> candidates;
    for (const ck::ItemError &item : *items) {
        if (!ck::isCloudError(item.error, ck::UnknownItem))
            continue;
        const QString name = item.recordID.recordName();
        // A missing data record leads back to its node: what follows the prefix in its name is the
        // file's path, from which the node's ID is made. The other prefix already names the node
        // itself.
        if (name.startsWith(kDataFilePrefix))
            candidates.append(recordIDForFullPath(name.mid(kDataFilePrefix.size())));
        else if (name.startsWith(kSchema2NodePrefix))
            candidates.append(item.recordID);
    }
    if (candidates.isEmpty())
        return;
    log(QLNLoggingLevelWarning, QStringLiteral("performRepairsIfNecessaryForError"),
        QStringLiteral("Located some items in CloudKit without data. Scheduling for removal: %1")
            .arg(candidates.size()));
    const QDateTime now = ns::Clock::now();
    QList<ck::RecordID> due;
    {
        const std::lock_guard locker(m_repairMutex);
        // The first sighting only starts the clock. Later ones leave the date alone, so the
        // waiting time runs from the first failure and not from the latest.
        for (const ck::RecordID &candidate : std::as_const(candidates)) {
            const auto first = m_firstRemovalDateByRecordID.constFind(candidate);
            if (first == m_firstRemovalDateByRecordID.cend())
                m_firstRemovalDateByRecordID.insert(candidate, now);
            else if (first->msecsTo(now) >= qint64(kRepairDelaySeconds * 1000))
                due.append(candidate);
        }
    }
    if (due.isEmpty())
        return;
    log(QLNLoggingLevelWarning, QStringLiteral("performRepairsIfNecessaryForError"),
        QStringLiteral("Located some items in CloudKit that have been without data for a while. Removing: %1")
            .arg(due.size()));
    // A fresh look first: only records whose data is still missing now are deleted.
    QList<ck::RecordID> dataIDs;
    // dataIDs and due run in parallel, and the check below relies on index i meaning the same file
    // in both. Under schema 1 the data sits in a record of its own, otherwise in the node.
    for (const ck::RecordID &node : std::as_const(due))
        dataIDs.append(m_schemaVersion == 1 ? recordIDForFullPath(kDataFilePrefix + fullPathFromRecordID(node)) : node);
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const std::shared_ptr<QLNAsynchronousTaskQueue> setup = setupOperation();
    auto check = ck::FetchRecordsOperation::make(dataIDs);
    check->desiredKeys = QStringList { kDataKey };
    check->fetchRecordsCompletionBlock = [self, due, dataIDs, setup](
                                             const QHash<ck::RecordID, ck::Record> &records, const ns::Error &error) {
        // A partial failure is expected, as missing records are reported that way. Any other error
        // tells nothing about single records, so nothing is deleted.
        if (error && !ck::isCloudError(error, ck::PartialFailure))
            return;
        QList<ck::RecordID> confirmed;
        for (qsizetype i = 0; i < dataIDs.size(); ++i) {
            // A record that came back lacks its data if the asset is absent; one that did not come
            // back counts only if its own error is UnknownItem. A record held up by a rate limit
            // is therefore kept.
            const auto found = records.constFind(dataIDs.at(i));
            const bool missing = found == records.cend()
                ? ck::isCloudError(ck::itemErrorForRecordID(error, dataIDs.at(i)), ck::UnknownItem)
                : !found->assetForKey(kDataKey);
            if (missing)
                confirmed.append(due.at(i));
        }
        if (confirmed.isEmpty())
            return;
        auto remove = ck::ModifyRecordsOperation::make({}, confirmed);
        remove->modifyRecordsCompletionBlock = [self, confirmed](const QList<ck::Record> &,
                                                   const QList<ck::RecordID> &removed, const ns::Error &removeError) {
            // This comes before the error check because a removal can fail in part, and what did
            // go must leave the cache too.
            self->cacheWrites({}, removed);
            if (removeError) {
                self->log(QLNLoggingLevelError, QStringLiteral("performRepairsIfNecessaryForError"),
                    QStringLiteral("Error occurred while removing items without data in CloudKit: %1")
                        .arg(removeError.debugDescription()));
                return;
            }
            {
                // The dates are forgotten only after a removal without error. Otherwise the next
                // failed download finds the waiting time already over and tries again at once.
                const std::lock_guard locker(self->m_repairMutex);
                for (const ck::RecordID &recordID : confirmed)
                    self->m_firstRemovalDateByRecordID.remove(recordID);
            }
            self->log(QLNLoggingLevelError, QStringLiteral("performRepairsIfNecessaryForError"),
                QStringLiteral("Deleted records with no data attached: %1").arg(confirmed.size()));
        };
        self->addOperation(remove, setup);
    };
    addOperation(check, setup);
}
