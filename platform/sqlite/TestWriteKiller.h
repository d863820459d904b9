#pragma once

// For tests that start this program again as a child process and kill it at a moment inside
// its work. The moments are counted in the child's own writes, not in time: every write,
// truncation, sync and removal of a file that SQLite makes goes through a file system of this
// helper, which counts them over all the databases of the process and kills the process
// (SIGKILL, as a crash or a power cut would end it) at the write it is armed for, before
// that write reaches the file. A number then names one exact moment, whatever the speed of
// the machine, and a run of numbers reaches every moment between two writes.
//
// Installed once, in the child, before it opens a database.

#include <QtGlobal>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace testwritekiller
{

namespace detail
{

struct State {
    sqlite3_vfs *real = nullptr;
    sqlite3_vfs vfs {};
    std::atomic<qint64> writes = 0;
    std::atomic<qint64> killAt = 0;
};

inline State &state()
{
    static State shared;
    return shared;
}

inline void write()
{
    State &s = state();
    const qint64 count = ++s.writes;
    if (count == s.killAt.load())
        ::kill(::getpid(), SIGKILL);
}

// A file of this file system: the real file's memory follows it.
struct File {
    sqlite3_file base;
    sqlite3_file *real;
};

inline sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file)->real;
}

inline int close(sqlite3_file *file)
{
    sqlite3_file *r = real(file);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
inline int read(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
inline int writeFile(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    write();
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}
inline int truncate(sqlite3_file *file, sqlite3_int64 size)
{
    write();
    return real(file)->pMethods->xTruncate(real(file), size);
}
inline int sync(sqlite3_file *file, int flags)
{
    write();
    return real(file)->pMethods->xSync(real(file), flags);
}
inline int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}
inline int lock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}
inline int unlock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}
inline int checkReservedLock(sqlite3_file *file, int *out)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
inline int fileControl(sqlite3_file *file, int op, void *argument)
{
    return real(file)->pMethods->xFileControl(real(file), op, argument);
}
inline int sectorSize(sqlite3_file *file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}
inline int deviceCharacteristics(sqlite3_file *file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
inline int shmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
}
inline int shmLock(sqlite3_file *file, int offset, int count, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}
inline void shmBarrier(sqlite3_file *file)
{
    real(file)->pMethods->xShmBarrier(real(file));
}
inline int shmUnmap(sqlite3_file *file, int deleteFlag)
{
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
inline int fetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
inline int unfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// The real files of this platform have every method up to memory mapping (version 3).
inline const sqlite3_io_methods methods
    = { 3, close, read, writeFile, truncate, sync, fileSize, lock, unlock, checkReservedLock, fileControl, sectorSize,
          deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch };

inline int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *wrapped = reinterpret_cast<File *>(file);
    wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
    std::memset(wrapped->real, 0, size_t(state().real->szOsFile));
    const int result = state().real->xOpen(state().real, name, wrapped->real, flags, outFlags);
    wrapped->base.pMethods = wrapped->real->pMethods ? &methods : nullptr;
    return result;
}

inline int remove(sqlite3_vfs *, const char *name, int syncDirectory)
{
    write();
    return state().real->xDelete(state().real, name, syncDirectory);
}

} // namespace detail

// Puts the counting file system in place of the default one; from then on every database
// opened counts its writes.
inline void install()
{
    detail::State &s = detail::state();
    if (s.real)
        return;
    s.real = sqlite3_vfs_find(nullptr);
    s.vfs = *s.real;
    s.vfs.zName = "tavlora-test-write-killer";
    s.vfs.szOsFile = int(sizeof(detail::File)) + s.real->szOsFile;
    s.vfs.xOpen = detail::open;
    s.vfs.xDelete = detail::remove;
    sqlite3_vfs_register(&s.vfs, 1);
}

// The writes counted so far.
inline qint64 writes()
{
    return detail::state().writes.load();
}

// Kills the process at the `count`-th write from now; 0 or less kills nothing.
inline void killAtWrite(qint64 count)
{
    detail::State &s = detail::state();
    s.killAt = count > 0 ? s.writes.load() + count : 0;
}

} // namespace testwritekiller
