/*
 * Times the export of a stack to an Anki package and the import of that package back into the same
 * library, then sets the import beside two floors. One writes the same note texts into a bare Anki
 * collection and reads them back; the other writes the rows the library stored for the import. The
 * texts are gathered before any timing, and the stored rows are marked between export and import,
 * so those steps must keep their order. Results are printed once all the steps have succeeded.
 */
#include "bench/exchange/AnkiBench.h"

#include "bench/exchange/ExchangeBench.h"

#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/Bundle.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sqlite3.h>

namespace
{

using exchangebench::fail;
using exchangebench::printTime;

// Writes one note and one card per text pair into a copy of the empty collection in one
// transaction, then reads the notes of the deck back; the time of both.
double rawCollectionSeconds(const QString &path, const QList<QString> &fields)
{
    // QFile::copy refuses to overwrite, so a collection left by an earlier run has to go first.
    QFile::remove(path);
    const QString templatePath
        = ns::Bundle::main().pathForResource(QStringLiteral("collection_template"), QStringLiteral("anki2"));
    // The copy takes over the template's permissions, which may be read-only, so writing is
    // allowed explicitly.
    if (!QFile::copy(templatePath, path) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner)) {
        fail("copying the floor's collection");
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    sqlite3 *database = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &database) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        sqlite3_close(database);
        fail("opening the floor's collection");
        return 0;
    }
    // One transaction for the whole lot, as committing row by row would make the disk the thing
    // measured.
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *note = nullptr;
    sqlite3_stmt *card = nullptr;
    sqlite3_prepare_v2(
        database, "INSERT INTO notes VALUES (?1, 'guid', 1, 0, -1, '', ?2, '', 0, 0, ' ')", -1, &note, nullptr);
    // ?1 is bound once and used twice, giving the card its note's number. The third value puts it
    // in deck 2, which the query below asks for.
    sqlite3_prepare_v2(database, "INSERT INTO cards VALUES (?1, ?1, 2, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')",
        -1, &card, nullptr);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray text = fields.at(i).toUtf8();
        sqlite3_bind_int64(note, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the local
        // byte array.
        sqlite3_bind_text(note, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(note);
        // A stepped statement must be reset before new values can be bound.
        sqlite3_reset(note);
        sqlite3_bind_int64(card, 1, i + 1);
        sqlite3_step(card);
        sqlite3_reset(card);
    }
    sqlite3_finalize(note);
    sqlite3_finalize(card);
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);

    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(database,
        "SELECT id, mid, tags, flds FROM notes WHERE id IN (SELECT nid FROM cards WHERE did = 2)", -1, &read, nullptr);
    qint64 bytes = 0;
    // Adding up the sizes makes SQLite fetch each text, and a total of zero shows that nothing
    // came back.
    while (sqlite3_step(read) == SQLITE_ROW)
        bytes += sqlite3_column_bytes(read, 3);
    sqlite3_finalize(read);
    sqlite3_close(database);
    if (bytes == 0)
        fail("reading the floor's collection");
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

// Stops at the first failure. exportSeconds is written after a successful export and left
// untouched otherwise.
bool runAnkiBench(RZLibrary &library, const QString &packagePath, RZManualCase *stack, const QString &folder,
    const QString &ankiPackagePath, double *exportSeconds)
{
    QList<QString> fields;
    int images = 0;
    for (RZNote *note : stack->orderedNotes()) {
        QStringList texts;
        for (RZNoteFacet *facet : note->noteFacets()) {
            texts.append(facet->htmlString());
            images += facet->hasImage() ? 1 : 0;
        }
        // Anki separates a note's fields with the character U+001F, so the facets "a" and "b" make
        // one value of three characters.
        fields.append(texts.join(QChar(0x1F)));
    }

    QElapsedTimer timer;
    timer.start();
    {
        RZAnkiPackageExporter exporter;
        ns::Error error;
        if (!exporter.exportCases({ stack }, library.managedObjectContext(), ankiPackagePath, &error))
            return fail("exporting the Anki package", error);
    }
    *exportSeconds = timer.nsecsElapsed() / 1e9;

    exchangebench::AddedRowsFloor storedRowsFloor;
    if (!storedRowsFloor.mark(packagePath))
        return fail("reading the library's stored rows");
    timer.restart();
    {
        RZAnkiPackageImporter importer;
        ns::Error error;
        if (!importer.importFromPath(ankiPackagePath, &library, &error))
            return fail("importing the Anki package", error);
        // Part of the import's time, since the floor it is compared with also writes rows to disk.
        if (!library.managedObjectContext()->save(&error))
            return fail("saving the main context", error);
    }
    const double importSeconds = timer.nsecsElapsed() / 1e9;
    const double floorSeconds = rawCollectionSeconds(QDir(folder).filePath(QStringLiteral("floor.anki2")), fields);
    const double storedRowsSeconds = storedRowsFloor.seconds(folder, QStringLiteral("apkg-floor-"));
    // A negative time signals failure, so it is caught before it becomes the divisor below.
    if (storedRowsSeconds < 0)
        return fail("reading the library's stored rows");

    printTime("apkg-export", *exportSeconds);
    printTime("apkg-import", importSeconds);
    printTime("apkg-floor", floorSeconds);
    // What the library keeps of a note: the note, its facets, prompts, media and tags, with
    // their indexes, written by raw SQLite.
    storedRowsFloor.printAddedRows("apkg-stored-rows", fields.size());
    printTime("apkg-stored-rows-floor", storedRowsSeconds);
    // An import of 6 s over a floor of 2 s prints 3.0.
    std::printf("apkg-import-over-stored-rows: %.1f (aim: within 3)\n", importSeconds / storedRowsSeconds);
    std::printf("apkg: %lld notes, %d images, %lld bytes\n", qint64(fields.size()), images,
        qint64(QFileInfo(ankiPackagePath).size()));
    std::fflush(stdout);
    return true;
}
