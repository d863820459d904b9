/*
 * Runs the older library importer against stores made from the fixture packages and compares the
 * resulting library with expected values. Tests that change a store or zip it work on a copy of
 * the package, since the fixtures are shared. After a successful import the test itself saves the
 * library context, then looks up cases, templates and notes through the fixture class and checks
 * them. The failure tests work the other way round: they take a snapshot of the library first,
 * make the import fail at a chosen point and demand the same snapshot afterwards.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZKorvantine2LibraryImporter.h"
#include "model/RZFacetPermutation.h"
#include "model/RZNoteTemplate.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"

#include <QDirIterator>

using namespace exchangetest;

namespace
{

// Written by testdata/olderlibrary/make_fixtures.py, which describes the store layout.
QString fixturePackage(const QString &name)
{
    // The resources path is only a starting point: the ".." steps from it to the exchange sources,
    // and cleanPath folds that step away.
    return QDir::cleanPath(ns::Bundle::sourceResourcesPath() + QStringLiteral("/../exchange/testdata/olderlibrary/")
        + name + QLatin1Char('/') + RZKorvantine2LibraryImporter::kPackageName);
}

// Returns void because gtest's ASSERT macros need it. A failed assertion leaves only this
// function, so the caller carries on with an incomplete copy. Plain files directly in the folder
// are copied, subfolders are not.
void copyFolder(const QString &from, const QString &to)
{
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QString &name : QDir(from).entryList(QDir::Files)) {
        // QFile::copy refuses to overwrite, so a file left from an earlier copy into the same
        // folder has to go first.
        QFile::remove(QDir(to).filePath(name));
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
        // QFile::copy carries the source's permissions over. Without this, a read-only checkout
        // would give a copy that changeStore cannot open for writing.
        QFile(QDir(to).filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

class OlderLibraryTest : public ExchangeTest
{
protected:
    // A copy of a fixture's package in a folder of its own; answers the package's path.
    QString packageCopy(const QString &fixture, const QString &folder)
    {
        // The package sits one level below the given folder. That folder can then be zipped with
        // the package folder as an entry in it, and each copy keeps the package name the importer
        // looks for.
        const QString package = QDir(filePath(folder)).filePath(RZKorvantine2LibraryImporter::kPackageName);
        copyFolder(fixturePackage(fixture), package);
        return package;
    }

    // Runs SQL on the copied store before the import, which is how the tests turn a good fixture
    // into a broken one. Use it on a packageCopy only, since the change is written to the file.
    void changeStore(const QString &package, const QString &sql)
    {
        sql::Database database;
        ns::Error error;
        ASSERT_TRUE(database.open(QDir(package).filePath("Data.sqlite"), sql::OpenMode::ReadWrite, &error));
        ASSERT_TRUE(database.exec(sql, &error)) << error.debugDescription().toStdString();
    }

    // Uses a new importer for each call, so no per-import state carries over. It also checks that
    // result and error agree: true comes with no error, false with one. Saving after a success is
    // left to the caller.
    bool import(const QString &path, ns::Error *error = nullptr)
    {
        RZKorvantine2LibraryImporter importer;
        ns::Error importError;
        const bool imported = importer.importFromPath(path, library(), &importError);
        EXPECT_EQ(imported, !importError) << importError.debugDescription().toStdString();
        if (error)
            *error = importError;
        return imported;
    }

    // Null has two meanings here: no case has the title, or the first one that has it is of
    // another class. A non-null result therefore checks the type as well, which the group and
    // smart case expectations rely on.
    template <typename T> T *caseTitled(const QString &title)
    {
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(context())) {
            if (aCase->title() == title)
                return dynamic_cast<T *>(aCase);
        }
        return nullptr;
    }

    // Answers every match instead of the first, so that a template copied although it was already
    // there shows up as a size of 2.
    QList<RZNoteTemplate *> templatesWithIdentifier(const QString &identifier)
    {
        QList<RZNoteTemplate *> found;
        for (RZNoteTemplate *noteTemplate : RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context())) {
            if (noteTemplate->uniqueId() == identifier)
                found.append(noteTemplate);
        }
        return found;
    }

    // Null when the fetch fails, when nothing matches and also when several notes share the
    // identifier, so a non-null note is known to be the only one.
    RZNote *noteWithIdentifier(const QString &identifier)
    {
        ns::FetchRequest request(QStringLiteral("RZNote"));
        request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId == %@"), { identifier }));
        ns::Error error;
        const QList<ns::ManagedObject *> notes = context()->executeFetchRequest(request, &error);
        return notes.size() == 1 ? dynamic_cast<RZNote *>(notes.first()) : nullptr;
    }
};

TEST_F(OlderLibraryTest, CasesKeepTheirOrderGroupsTemplatesAndSchedulers)
{
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    // Imported cases are expected to go on after the highest place in use: with 4 taken here, the
    // first imported case gets 5.
    existing->setOrderPriority(4.0f);
    // The library's own template of that identifier, under a title of its own.
    if (templatesWithIdentifier(QStringLiteral("Question and Answer")).isEmpty()) {
        // Adds the template only when the library does not hold it yet, so that exactly one exists
        // before the import and the size check of 1 afterwards means something.
        context()
            ->insertNewObject<RZNoteTemplate>(QStringLiteral("RZNoteTemplate"))
            ->setUniqueId(QStringLiteral("Question and Answer"));
    }
    // The title is what tells the two templates apart later: if the import overwrote or replaced
    // the library's own, "Already here" would be gone.
    templatesWithIdentifier(QStringLiteral("Question and Answer")).first()->setTitle(QStringLiteral("Already here"));
    save();

    // From a zip, as the older product hands its library over.
    const QString package = packageCopy(QStringLiteral("full"), QStringLiteral("zipped"));
    // The folder above the package is zipped, not the package itself, so that the archive contains
    // the package folder by name.
    zipFolder(filePath(QStringLiteral("zipped")), filePath(QStringLiteral("library.zip")));
    ASSERT_TRUE(import(filePath(QStringLiteral("library.zip"))));
    save();

    struct Expected {
        const char *title;
        float orderPriority;
        const char *parent;
    };
    // The places run on from 4 without a gap, 5 to 11, in one sequence for the whole library:
    // French is 7 although it is in a group and its group is 5. An empty parent stands for a case
    // outside any group.
    const Expected cases[] = {
        { "Languages", 5.0f, "" },
        { "German", 6.0f, "" },
        { "French", 7.0f, "group-languages" },
        { "Spanish", 8.0f, "" },
        { "Italian", 9.0f, "" },
        { "Plain", 10.0f, "" },
        { "Recent", 11.0f, "group-languages" },
    };
    for (const Expected &expected : cases) {
        SCOPED_TRACE(expected.title);
        RZCase *aCase = caseTitled<RZCase>(QString::fromUtf8(expected.title));
        ASSERT_TRUE(aCase);
        EXPECT_EQ(aCase->orderPriority(), expected.orderPriority);
        EXPECT_EQ(aCase->collectionIdentifier(), QString::fromUtf8(expected.parent));
    }
    EXPECT_TRUE(caseTitled<RZCollectionCase>(QStringLiteral("Languages")));
    EXPECT_TRUE(caseTitled<RZSmartCase>(QStringLiteral("Recent")));
    // This identifier is the one French and Recent name as their parent, so it must survive the
    // import unchanged or they would lose their group.
    EXPECT_EQ(caseTitled<RZCase>(QStringLiteral("Languages"))->uniqueId(), QStringLiteral("group-languages"));

    // A template already in the library is reused, not copied; another one is copied.
    ASSERT_EQ(templatesWithIdentifier(QStringLiteral("Question and Answer")).size(), 1);
    EXPECT_EQ(templatesWithIdentifier(QStringLiteral("Question and Answer")).first()->title(),
        QStringLiteral("Already here"));
    ASSERT_EQ(templatesWithIdentifier(QStringLiteral("template-vocabulary")).size(), 1);
    EXPECT_EQ(
        templatesWithIdentifier(QStringLiteral("template-vocabulary")).first()->title(), QStringLiteral("Vocabulary"));

    auto *french = caseTitled<RZManualCase>(QStringLiteral("French"));
    auto *german = caseTitled<RZManualCase>(QStringLiteral("German"));
    EXPECT_EQ(french->templateIdentifier(), QStringLiteral("Question and Answer"));
    EXPECT_EQ(german->templateIdentifier(), QStringLiteral("template-vocabulary"));
    EXPECT_EQ(caseTitled<RZManualCase>(QStringLiteral("Plain"))->templateIdentifier(), QString());

    // The cast checks the scheduler's class; it gives null both for another class and for no
    // scheduler. The four scheduled stacks each cover a different class, and Plain covers having
    // none.
    auto regular = std::dynamic_pointer_cast<RZRegularStudyScheduler>(french->studyScheduler());
    ASSERT_TRUE(regular);
    EXPECT_EQ(regular->timePeriodInDays(), 3);
    auto cyclic = std::dynamic_pointer_cast<RZCyclicStudyScheduler>(german->studyScheduler());
    ASSERT_TRUE(cyclic);
    EXPECT_EQ(cyclic->currentBoxIndex(), 1);
    EXPECT_EQ(cyclic->numberOfBoxes(), 5);
    EXPECT_TRUE(std::dynamic_pointer_cast<RZLongTermStudyScheduler>(
        caseTitled<RZManualCase>(QStringLiteral("Spanish"))->studyScheduler()));
    auto targeted = std::dynamic_pointer_cast<RZTargetedStudyScheduler>(
        caseTitled<RZManualCase>(QStringLiteral("Italian"))->studyScheduler());
    ASSERT_TRUE(targeted);
    // The expected time is spelled out in UTC, so the comparison does not depend on the time zone
    // of the machine running the test.
    EXPECT_EQ(targeted->targetDate(), QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(targeted->targetRetention(), 0.9);
    EXPECT_FALSE(caseTitled<RZManualCase>(QStringLiteral("Plain"))->studyScheduler());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(OlderLibraryTest, NotesKeepTheirFacetsMediaTagsAndStudy)
{
    // Imports the package folder directly, where the test before goes through a zip, so both
    // accepted forms of input are covered.
    ASSERT_TRUE(import(packageCopy(QStringLiteral("full"), QStringLiteral("folder"))));
    save();

    auto *french = caseTitled<RZManualCase>(QStringLiteral("French"));
    ASSERT_TRUE(french);
    QList<QList<FacetSummary>> notes;
    for (RZNote *note : french->orderedNotes())
        notes.append(facetsOf(note));
    EXPECT_EQ(
        notes, (QList<QList<FacetSummary>> { { { "chien", true }, { "dog", true } }, { { "chat" }, { "cat" } } }));

    RZNote *dog = noteWithIdentifier(QStringLiteral("note-dog"));
    ASSERT_TRUE(dog);
    const QList<RZNoteFacet *> facets = dog->noteFacets();
    ASSERT_EQ(facets.size(), 2);
    EXPECT_EQ(facets[0]->role(), QStringLiteral("Question"));
    EXPECT_EQ(facets[0]->alignment(), 2);
    EXPECT_EQ(facets[0]->scale(), 200);
    EXPECT_EQ(facets[0]->fontFamily(), QStringLiteral("Georgia"));
    EXPECT_EQ(facets[0]->textColor(), QColor(Qt::red));
    EXPECT_EQ(facets[1]->role(), QStringLiteral("Answer"));
    // The opaque PNG became its JPEG re-encoding under its old type; the one with
    // transparency kept its bytes.
    EXPECT_TRUE(facets[0]->imageMediaFile()->data().startsWith("\xFF\xD8"));
    // Type and content disagree on purpose: the bytes are JPEG, the type still says png. Code that
    // needs the real encoding has to look at the leading bytes, as the check above does.
    EXPECT_EQ(facets[0]->imageMediaFile()->type(), QStringLiteral("png"));
    EXPECT_TRUE(facets[1]->imageMediaFile()->data().startsWith("\x89PNG"));
    RZNote *cat = noteWithIdentifier(QStringLiteral("note-cat"));
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->noteFacets().first()->audioMediaFile()->data(), QByteArray("not really audio"));

    QStringList labels;
    for (RZTag *tag : dog->orderedTags())
        labels.append(tag->label());
    EXPECT_EQ(labels, (QStringList { "animals", "nouns" }));
    EXPECT_EQ(cat->orderedTags().size(), 1);
    // Tags are shared between notes, not copied for each. The dog note has two and the cat note
    // one, three links in all, yet the library holds two tag objects, so the cat's tag must be one
    // of the dog's.
    EXPECT_EQ(m_fixture.count(QStringLiteral("RZTag")), 2);

    // The study events are the note's again, and its prompts' progress is made from them.
    EXPECT_EQ(dog->studyEvents().size(), 3);
    for (RZStudyEvent *event : dog->studyEvents())
        EXPECT_EQ(event->promptFacetIdentifier(), QStringLiteral("facet-chien"));
    // The prompt is found by the same facet identifier that the three events carry, which ties the
    // rebuilt progress to the events it was made from.
    RZFacetPermutation *prompt = dog->facetPermutationForPromptFacetIdentifier(QStringLiteral("facet-chien"));
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->scheduleProgress());
    EXPECT_FALSE(cat->facetPermutations().isEmpty());

    // A note without a primary place is in no stack.
    RZNote *unplaced = noteWithIdentifier(QStringLiteral("note-unplaced"));
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(unplaced->manualCase());
    EXPECT_EQ(unplaced->orderPriority(), 1.0f);
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(OlderLibraryTest, ManyNotesAreImportedInChunks)
{
    QList<float> progress;
    // Set up by hand instead of through import(), because the progress block has to be in place
    // before the import starts.
    RZKorvantine2LibraryImporter importer;
    importer.setImportProgressBlock([&](float fraction) { progress.append(fraction); });
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(fixturePackage(QStringLiteral("many")), library(), &error))
        << error.debugDescription().toStdString();
    save();
    // List equality compares the floats exactly and in order, so a step added, dropped or reported
    // twice by the importer fails here.
    EXPECT_EQ(progress, (QList<float> { 0.0f, 0.1f, 0.2f, 0.4f, 0.5f, 0.7f, 0.9f, 1.0f }));
    auto *stack = caseTitled<RZManualCase>(QStringLiteral("Many"));
    ASSERT_TRUE(stack);
    const QList<RZNote *> notes = stack->orderedNotes();
    ASSERT_EQ(notes.size(), 1200);
    // With 500 notes between saves, 1200 notes fall into 0 to 499, 500 to 999 and 1000 to 1199.
    // The indexes are the first note, the two on either side of the first save, and the last.
    // Matching text at each shows that no note is lost, doubled or moved at that border.
    for (qsizetype i : { qsizetype(0), qsizetype(499), qsizetype(500), qsizetype(1199) }) {
        SCOPED_TRACE(i);
        EXPECT_EQ(facetsOf(notes.at(i)),
            (QList<FacetSummary> { { QStringLiteral("question %1").arg(i) }, { QStringLiteral("answer %1").arg(i) } }));
        EXPECT_FALSE(notes.at(i)->facetPermutations().isEmpty());
    }
}

// The groups of a second import of the same library have the identifiers of the first's.
// When it fails, or its removal is cut short and ends at the next opening, the first import's
// cases, those in groups too, keep their notes, and nothing of the second is left.
TEST_F(OlderLibraryTest, AFailedReimportLeavesTheFirstImportAsItWas)
{
    const QString package = packageCopy(QStringLiteral("full"), QStringLiteral("folder"));
    ASSERT_TRUE(import(package));
    save();
    // Both pictures are taken after the first import has been saved, so they include its groups,
    // whose identifiers the second import brings again.
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());

    // Progress runs from 0 to 1, so a negative value never equals a reported fraction and cancel
    // is not called.
    constexpr float kNoCancel = -1.0f;
    struct Case {
        const char *what;
        int failingSave; // of the synced store; 0 for none
        StoreSaveFault::Kind fault;
        float cancelAt; // a progress
        float lastProgress;
        const char *warning;
    };
    // The first save of the synced store is the cases', the second the media's.
    const Case cases[] = {
        { "a failed save of the media", 2, StoreSaveFault::FailOnce, kNoCancel, 0.1f,
            "Failed to save|The disk is full" },
        { "a cancel after the media", 0, StoreSaveFault::FailOnce, 0.2f, 0.2f, "Failed to save.*cancelled" },
        { "a removal cut short", 2, StoreSaveFault::FailFromThenOn, kNoCancel, 0.1f,
            "Failed to save|The disk is full|Could not remove" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The warning text is a pattern with alternatives separated by bars. The last case needs a
        // third one, because the removal fails there too and warns for itself.
        const testwarnings::ExpectedWarnings expected(QString::fromUtf8(c.warning));
        RZKorvantine2LibraryImporter importer;
        QList<float> progress;
        importer.setImportProgressBlock([&](float fraction) {
            progress.append(fraction);
            // Exact comparison works because 0.2 is one of the fractions the importer reports. The
            // cancel comes from inside the progress block, while the import is running.
            if (fraction == c.cancelAt)
                importer.cancel();
        });
        ns::Error error;
        {
            // The inner block limits the fault's lifetime to the import, so it is gone before the
            // library is opened again below. A failing save of 2 lets the cases be saved and stops
            // the media, which leaves something to take out; with 0 the fault must not fire.
            const StoreSaveFault fault(library()->syncedStore(), c.failingSave, c.fault);
            EXPECT_FALSE(importer.importFromPath(package, library(), &error));
            EXPECT_EQ(fault.fired(), c.failingSave > 0);
        }
        EXPECT_TRUE(error);
        // Pins down where the import stopped: 0.1 is the last report before the media are saved,
        // 0.2 the first one after. Without it, a failure at some earlier point would pass as well.
        EXPECT_EQ(progress.last(), c.lastProgress);
        if (c.fault == StoreSaveFault::FailFromThenOn) {
            // When saves go on failing, the removal cannot be stored either, so staged data must
            // still be there now. Otherwise the reopening below would have nothing to finish and
            // the case would prove nothing.
            EXPECT_NE(storedContents(context()).last(), QStringLiteral("staged 0"));
            // The old library is let go before a new one is made, so the contents are read from
            // the store again. Pointers taken from the old library or its context must not be used
            // after this.
            m_fixture.library.reset();
            ASSERT_TRUE(m_fixture.make());
            ASSERT_EQ(m_fixture.load(), 1);
        }
        // The cases run one after another on the same library and compare with the same snapshot,
        // so remains of one failure would also show up in the following ones.
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
    }
}

TEST_F(OlderLibraryTest, ABrokenLibraryFailsWithNothingLeftBehind)
{
    RZManualCase *stack = addStack(QStringLiteral("Kept"));
    addNote(stack, { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    // Tags, templates and study events are counted by entity, so strays that belong to no case or
    // note are noticed too.
    const qsizetype tags = m_fixture.count(QStringLiteral("RZTag"));
    const qsizetype templates = m_fixture.count(QStringLiteral("RZNoteTemplate"));
    const qsizetype studyEvents = m_fixture.count(QStringLiteral("RZStudyEvent"));

    // The make function gets the path of a fresh package copy, damages it and answers the path to
    // import, which is a different one for the zip case. A null warning means that no warning is
    // announced for the case.
    struct Case {
        const char *what;
        std::function<QString(const QString &)> make;
        const char *warning = nullptr;
    };
    const Case cases[] = {
        { "not SQLite",
            [&](const QString &package) {
                testfiles::writeFile(QDir(package).filePath("Data.sqlite"), "not a database at all");
                return package;
            } },
        { "no Data.sqlite",
            [&](const QString &package) {
                QFile::remove(QDir(package).filePath("Data.sqlite"));
                return package;
            } },
        { "no package in the zip",
            [&](const QString &package) {
                // Two steps up from the package leads out of the copy's own folder: from
                // broken2/Library.korvantine2lib the archive lands beside broken2.
                const QString zip = QDir(package).filePath("../../other.zip");
                // The archive does hold a Data.sqlite, but under another folder name, so the
                // missing package folder is what makes this case fail.
                writeRawArchive(zip, { { "Other/Data.sqlite", "x" } });
                return zip;
            } },
        { "a missing table",
            [&](const QString &package) {
                changeStore(package, "DROP TABLE ZRZNOTE");
                return package;
            } },
        { "another layout",
            [&](const QString &package) {
                // Only the recorded version differs and all tables stay as they were, so the
                // refusal has to come from reading the version.
                changeStore(package, "UPDATE Z_METADATA SET Z_VERSION = 2");
                return package;
            } },
        { "a media identifier that leaves its folder",
            [&](const QString &package) {
                // Used as a file name, this identifier would point to the folder above the one
                // meant for media. One bad row among good ones is enough to fail the whole import.
                changeStore(
                    package, "UPDATE ZRZMEDIAFILE SET ZUNIQUEID = '../escaped' WHERE ZUNIQUEID = 'media-sound'");
                return package;
            } },
        // The cases are in the main context when the facets fail to save.
        { "a failure mid-way",
            [&](const QString &package) {
                // The store stays readable and only the facet with the text "cat" gets a value
                // that cannot be saved. The failure thus comes late, with earlier steps already
                // done and in need of undoing.
                changeStore(package, "UPDATE ZRZSCALABLETEXT SET ZSCALE = 70000 WHERE ZPLAINSTRING = 'cat'");
                return package;
            },
            "Failed to save library context" },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The seven cases get folders of their own, broken0 to broken6, so damage done for one
        // case cannot reach the next.
        const QString path = c.make(packageCopy(QStringLiteral("full"), QStringLiteral("broken%1").arg(index++)));
        // Optional, so that an expectation exists just for a case that names a warning. Declared
        // outside the if, it lasts to the end of the loop pass and still covers the save below.
        std::optional<testwarnings::ExpectedWarnings> expected;
        if (c.warning)
            expected.emplace(QString::fromUtf8(c.warning));
        ns::Error error;
        EXPECT_FALSE(import(path, &error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), RZErrorCodeOlderLibraryUnreadable);
        // Saving after the failure is part of the check: objects the import left unsaved in the
        // context would be written now and show up in the snapshot and counts.
        save();
        stack->clearCache();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(m_fixture.count(QStringLiteral("RZTag")), tags);
        EXPECT_EQ(m_fixture.count(QStringLiteral("RZNoteTemplate")), templates);
        EXPECT_EQ(m_fixture.count(QStringLiteral("RZStudyEvent")), studyEvents);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

} // namespace
