/*
 * Checks two promises of the context's save: it exposes one date while it runs and turns thrown
 * exceptions into errors, and it puts new objects in the store of the object that owns them. The
 * first group runs a one-entity model whose class, SaveProbe, reads the date and throws on demand
 * from inside the save. The second builds a note in the second of two stores, adds parts to it by
 * several routes, saves, and counts the rows in each store.
 */
#include "model/RZFacetPermutation.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <functional>
#include <stdexcept>

namespace
{

// An object whose save hooks read the save date and can throw, standing for an entity
// class whose willSave or validation goes wrong.
class SaveProbe : public ns::ManagedObject
{
public:
    // Static because the context creates the probes itself, so a test has no instance to configure
    // beforehand. The values outlive a test, which is why SetUp resets all three.
    static inline QDateTime dateSeenInWillSave;
    static inline QString throwInWillSave;
    static inline QString throwInValidation;

    // An empty trigger means no throw, so an unarmed probe validates as its base class does.
    bool validateForInsert(ns::Error *error) override
    {
        if (!throwInValidation.isEmpty())
            throw std::runtime_error(throwInValidation.toStdString());
        return ns::ManagedObject::validateForInsert(error);
    }

protected:
    // The date is recorded before the throw, so even a save that fails here has noted what it saw.
    void willSave() override
    {
        if (auto *context = dynamic_cast<RZManagedObjectContext *>(managedObjectContext()))
            dateSeenInWillSave = context->dateOfCurrentSave();
        if (!throwInWillSave.isEmpty())
            throw std::runtime_error(throwInWillSave.toStdString());
    }
};

// The className here has to equal the name given to registerClass in SetUp, since that string is
// what ties the entity to SaveProbe.
const char *const kProbeModel = R"({
  "name": "SaveProbeModel",
  "entities": [
    { "name": "Probe", "className": "RZSaveProbe", "attributes": [ { "name": "title", "type": "string" } ] }
  ]
})";

class RZManagedObjectContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ns::ManagedObject::registerClass<SaveProbe>("RZSaveProbe");
        SaveProbe::dateSeenInWillSave = {};
        SaveProbe::throwInWillSave.clear();
        SaveProbe::throwInValidation.clear();
        coordinator
            = std::make_shared<ns::PersistentStoreCoordinator>(ns::ObjectModel::modelFromJson(kProbeModel, nullptr));
        // With a single store, save returns early from placing objects by owner, so these tests
        // exercise only the date and the exception handling.
        ASSERT_TRUE(coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr));
        context.setPersistentStoreCoordinator(coordinator);
    }

    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    RZManagedObjectContext context { ns::ManagedObjectContext::ConcurrencyType::MainQueue };
};

TEST_F(RZManagedObjectContextTest, TheSaveDateHoldsForTheDurationOfEachSave)
{
    const QDateTime firstSave = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    // Save takes its date from ns::Clock, so controlling that clock lets the test compare for an
    // exact moment instead of a range.
    ns::ScopedClock clock(firstSave);
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());

    ASSERT_TRUE(context.insertNewObjectForEntityForName("Probe"));
    ASSERT_TRUE(context.save(nullptr));
    EXPECT_EQ(SaveProbe::dateSeenInWillSave, firstSave);
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());

    // The second save must read the clock afresh: 09:30:00 plus 60 seconds gives 09:31:00, and a
    // date kept from the first save would fail the comparison below.
    clock.advance(60);
    ASSERT_TRUE(context.insertNewObjectForEntityForName("Probe"));
    ASSERT_TRUE(context.save(nullptr));
    EXPECT_EQ(SaveProbe::dateSeenInWillSave, firstSave.addSecs(60));
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());
}

TEST_F(RZManagedObjectContextTest, AnExceptionDuringSaveBecomesAnErrorAndKeepsTheChanges)
{
    // Save logs each exception it catches as a warning, so the message is declared as expected
    // here.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Exception thrown during save: broken hook"));
    struct ThrowCase {
        const char *where;
        QString *trigger;
    };
    // Each pass arms one trigger and disarms it before the next, so a failure can be traced to a
    // single hook.
    for (const ThrowCase &throwCase : { ThrowCase { "willSave", &SaveProbe::throwInWillSave },
             ThrowCase { "validation", &SaveProbe::throwInValidation } }) {
        SCOPED_TRACE(throwCase.where);
        ns::ManagedObject *probe = context.insertNewObjectForEntityForName("Probe");
        ASSERT_TRUE(probe);
        *throwCase.trigger = QStringLiteral("broken hook");

        ns::Error error;
        EXPECT_FALSE(context.save(&error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.localizedDescription(), "Exception thrown during save: broken hook");
        // The scope object in save restores the previous date when it is destroyed, which also
        // happens on the path through the catch blocks.
        EXPECT_FALSE(context.dateOfCurrentSave().isValid());
        EXPECT_TRUE(context.hasChanges());
        EXPECT_TRUE(probe->isInserted());
        EXPECT_FALSE(context.save(nullptr)) << "no error asked for, still no exception";

        // Once disarmed, the same probe is saved without being inserted again, which proves that
        // the failed attempts lost nothing.
        throwCase.trigger->clear();
        ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();
        // The variable still holds the earlier failure at this point, so a null error shows that a
        // successful save overwrites it.
        EXPECT_TRUE(error.isNull()) << "a successful save leaves no error behind";
        EXPECT_FALSE(context.hasChanges());
    }
}

// A trashed note with an illustrated facet, saved in the store that new objects do not go
// to by default, as a note kept out of sync is.
struct NoteInSecondStore {
    RZTestLibraryStack stack;
    RZNote *note = nullptr;

    NoteInSecondStore()
    {
        note = stack.insert<RZNote>("RZNote", stack.secondStore);
        note->setIsTrash(true);
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet", stack.secondStore);
        facet->setIsFactual(true);
        facet->setCanBePrompt(true);
        facet->setAppearsInSlideshows(true);
        facet->addToNote(note);
        facet->addMediaFileForKey(RZNoteFacet::kImageMediaFileKey, QByteArray("picture"), QStringLiteral("png"), 0);
        ns::Error error;
        EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    // Counts only the rows in the given store; without the restriction an object in the wrong
    // store would be counted too.
    qint64 count(const QString &entityName, ns::PersistentStore *store)
    {
        ns::FetchRequest request(entityName);
        request.setAffectedStores({ store });
        return stack.context->countForFetchRequest(request, nullptr);
    }
};

TEST(RZManagedObjectContextStores, NewPartsOfANoteGoToTheNotesStoreWhateverMakesThem)
{
    struct PathCase {
        const char *name;
        std::function<void(NoteInSecondStore &)> makeParts;
        qint64 mediaFiles;
        qint64 prompts;
    };
    // The fixture starts with one facet and one picture. Adding a bare facet therefore leaves 1
    // media file, while copying the facet or attaching a sound to the new one makes 2. Every route
    // ends with two facets.
    const QList<PathCase> cases = {
        { "added facet", [](NoteInSecondStore &fixture) { fixture.note->addNoteFacet(); }, 1, 2 },
        { "duplicated facet with its media",
            [](NoteInSecondStore &fixture) { fixture.note->duplicateNoteFacetAtIndex(0); }, 2, 2 },
        { "facet read from a property list",
            [](NoteInSecondStore &fixture) {
                const QVariantMap list = fixture.note->noteFacets().first()->propertyListIncludeContent(true);
                RZNoteFacet::managedObjectFromPropertyList(list, fixture.stack.context.get())->addToNote(fixture.note);
            },
            2, 2 },
        { "media of a new facet, added before the facet joins the note",
            [](NoteInSecondStore &fixture) {
                // The facet has no store when the media file is added, so finding one takes two
                // steps at save time: from the media file to the facet, then from the facet to the
                // note.
                auto *facet = fixture.stack.insert<RZNoteFacet>("RZNoteFacet");
                facet->addMediaFileForKey(RZNoteFacet::kAudioMediaFileKey, QByteArray("sound"), "wav", 1);
                facet->addToNote(fixture.note);
            },
            2, 2 },
        { "facet added in a child context",
            [](NoteInSecondStore &fixture) {
                RZManagedObjectContext child(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
                child.setParentContext(fixture.stack.context.get());
                auto *note = dynamic_cast<RZNote *>(child.objectWithID(fixture.note->objectID()));
                // An ASSERT inside a lambda leaves only the lambda, so the test body carries on to
                // its own check of the facet count.
                ASSERT_NE(note, nullptr);
                note->addNoteFacet();
                ns::Error error;
                ASSERT_TRUE(child.save(&error)) << error.debugDescription().toStdString();
            },
            1, 2 },
    };
    for (const PathCase &path : cases) {
        SCOPED_TRACE(path.name);
        // A new fixture for each route keeps the expected counts independent of the routes before
        // it.
        NoteInSecondStore fixture;
        path.makeParts(fixture);
        ASSERT_EQ(fixture.note->noteFacets().size(), 2);
        ns::Error error;
        const bool saved = fixture.stack.context->save(&error);
        EXPECT_TRUE(saved) << error.debugDescription().toStdString();
        // A failed save would make the counts below meaningless, so this route ends here while the
        // remaining ones still run.
        if (!saved)
            continue;

        for (const char *entityName : { "RZNote", "RZNoteFacet", "RZMediaFile", "RZFacetPermutation" })
            EXPECT_EQ(fixture.count(entityName, fixture.stack.firstStore), 0) << entityName;
        EXPECT_EQ(fixture.count("RZNoteFacet", fixture.stack.secondStore), 2);
        EXPECT_EQ(fixture.count("RZMediaFile", fixture.stack.secondStore), path.mediaFiles);
        EXPECT_EQ(fixture.count("RZFacetPermutation", fixture.stack.secondStore), path.prompts);

        // Saves again after the parts are stored, with a new study event and a changed note, to
        // show that the links made earlier do not block later saves.
        fixture.note->insertStudyEventForPromptFacetIdentifier(QString(), true);
        fixture.note->setIsFlagged(true);
        ASSERT_TRUE(fixture.stack.context->save(&error)) << "a later save: " << error.debugDescription().toStdString();
        EXPECT_EQ(fixture.count("RZStudyEvent", fixture.stack.secondStore), 1);
    }
}

} // namespace
