/*
 * Checks the model file against what the C++ code expects of it. The first tests compare entities,
 * attributes, relationships and flags with tables written out here, so a change to the model has
 * to be made in both places. The later ones insert objects into an in-memory stack and check their
 * classes, defaults, inverses and delete behaviour through the typed accessors. The descriptions
 * come from the one shared model, while each test that makes objects has a stack of its own.
 */
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZScheduleManager.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QSet>
#include <functional>

namespace
{

// Returns a plain reference although the shared pointer ends with the call: RZTavloraModel() keeps
// the model in a static, so the reference stays valid for the tests.
const ns::ObjectModel &model()
{
    const auto loaded = RZTavloraModel();
    EXPECT_TRUE(loaded);
    return *loaded;
}

// What the model must say about one entity. An empty parent means a root entity, and the
// attributes are those that must exist, not a complete list.
struct EntityCase {
    const char *name;
    const char *parent;
    bool isAbstract;
    QStringList attributes;
};

// Compares the entities with the table in both directions: the count catches an entity that the
// table lacks, and the loop catches one that the model lacks.
TEST(RZTavloraModel, HoldsEveryEntityWithItsParentAndAttributes)
{
    // The children of RZCase repeat some of its attributes, such as the title of RZSmartCase, so a
    // lookup on a child has to answer for those too.
    const QList<EntityCase> cases = {
        { "RZCase", "", true,
            { "uniqueId", "title", "collectionIdentifier", "orderPriority", "creationDate", "lastModifiedDate",
                "userCreated", "userCanEdit", "canRemove", "includeInSync" } },
        { "RZCollectionCase", "RZCase", false, { "uniqueId", "collectionIdentifier" } },
        { "RZManualCase", "RZCase", false,
            { "templateIdentifier", "facetViewTime", "maximumNotesDue", "studyScheduler" } },
        { "RZSmartCase", "RZCase", false, { "predicate", "sortDescriptors", "title" } },
        { "RZNote", "", false,
            { "uniqueId", "creationDate", "lastModifiedDate", "orderPriority", "isTrash", "isFlagged",
                "appearsInSlideshows", "wasInLastImport", "numberOfResponses", "numberOfCorrectResponses",
                "numberOfIncorrectResponses", "numberOfConsecutiveCorrectResponses",
                "numberOfConsecutiveIncorrectResponses", "mostRecentlyStudiedDate", "oneMonthRetentionAtLastUpdate",
                "oneYearRetentionAtLastUpdate", "dateOfLastRetentionUpdate" } },
        { "RZNoteFacet", "", false,
            { "uniqueId", "role", "htmlString", "plainString", "alignment", "scale", "fontFamily", "textColor",
                "backgroundColor", "appearsInSlideshows", "isFactual", "canBePrompt", "textInputSourceId" } },
        { "RZMediaFile", "", false,
            { "uniqueId", "data", "type", "timeLength", "mimeType", "temporaryFile", "inStoreData" } },
        { "RZFacetPermutation", "", false,
            { "uniqueId", "promptFacetIdentifier", "scheduleProgressData", "isDueForStudy" } },
        { "RZStudyEvent", "", false,
            { "uniqueId", "promptFacetIdentifier", "date", "answeredCorrectly", "isResetEvent" } },
        { "RZTag", "", false, { "uniqueId", "label", "creationDate" } },
        { "RZNoteTemplate", "", false,
            { "uniqueId", "title", "userCreated", "orderPriority", "creationDate", "propertyList" } },
        { "RZScheduleManager", "", false,
            { "uniqueId", "creationDate", "dateOfLastDueStatusUpdate", "dateOfLastRetentionProbabilityUpdate" } },
        { "RZSlideshow", "", false,
            { "uniqueId", "creationDate", "noteSource", "onlyDueNotes", "noteOrder", "groupNotesByCase", "limitNotes",
                "maximumNotes", "noteFillMode", "promptSelectionMode", "responseSelectionMode", "multipleChoiceQuiz",
                "shuffleWrongChoices", "defaultGrade", "gradingAdvancesImmediately", "repeatWrongNotesThroughout",
                "repeatWrongNotesAtEnd", "animateTransitions", "completionState" } },
        { "RZSlideSetOccurrence", "", false,
            { "uniqueId", "orderPriority", "hasBeenSeen", "hasBeenGraded", "isRepeat" } },
        { "RZSlideSet", "", false, { "uniqueId", "noteIdentifier", "grade", "hasBeenRescheduled" } },
        { "RZSlide", "", false, { "uniqueId" } },
        { "RZSlideFacetOccurrence", "", false,
            { "uniqueId", "noteFacetIdentifier", "isPrompt", "isCorrectResponse", "isUsersResponse" } },
    };
    // Seventeen in all: the abstract RZCase and the sixteen concrete entities that have a
    // registered class.
    ASSERT_EQ(model().entities().size(), cases.size());
    for (const EntityCase &entityCase : cases) {
        SCOPED_TRACE(entityCase.name);
        const ns::EntityDescription *entity = model().entityNamed(entityCase.name);
        // Stops the test here, because the checks below use the pointer.
        ASSERT_TRUE(entity);
        // Entity and class share one name throughout, the same name that the class is registered
        // under.
        EXPECT_EQ(entity->managedObjectClassName(), entityCase.name);
        EXPECT_EQ(entity->isAbstract(), entityCase.isAbstract);
        // A root entity gives a null QString, which compares equal to the empty parent in the
        // table.
        EXPECT_EQ(entity->superentity() ? entity->superentity()->name() : QString(), entityCase.parent);
        for (const QString &attribute : entityCase.attributes)
            EXPECT_TRUE(entity->attributeNamed(attribute)) << attribute.toStdString();
        // Checked apart from the table, so an entity whose row left out the id would still be
        // tested for it.
        ASSERT_TRUE(entity->attributeNamed("uniqueId"));
        EXPECT_EQ(entity->attributeNamed("uniqueId")->attributeType(), ns::AttributeType::String);
    }
}

// One direction of a relationship as the model must describe it. An empty inverse means that there
// is none.
struct RelationshipCase {
    const char *entity;
    const char *name;
    const char *destination;
    const char *inverse;
    bool toMany;
    bool ordered;
    ns::DeleteRule deleteRule;
};

// Ownership shows in the delete rules. Cascade runs from owner to part: a deleted note takes its
// facets, answers and prompts with it, and a facet takes its media files. Nullify cuts the link
// and leaves the other object, so a note's tags and its stack outlive it.
TEST(RZTavloraModel, RelationshipsHaveTheirDestinationsInversesAndDeleteRules)
{
    using ns::DeleteRule;
    // Where both directions of a pair are listed, they have separate rows because their rules
    // differ: RZNote.noteFacets is ordered, to-many and cascading, while RZNoteFacet.note is
    // to-one and nullifies.
    const QList<RelationshipCase> cases = {
        { "RZManualCase", "notes", "RZNote", "manualCase", true, false, DeleteRule::Nullify },
        { "RZNote", "manualCase", "RZManualCase", "notes", false, false, DeleteRule::Nullify },
        { "RZNote", "noteFacets", "RZNoteFacet", "note", true, true, DeleteRule::Cascade },
        { "RZNote", "tags", "RZTag", "notes", true, false, DeleteRule::Nullify },
        { "RZNote", "studyEvents", "RZStudyEvent", "note", true, false, DeleteRule::Cascade },
        { "RZNote", "facetPermutations", "RZFacetPermutation", "note", true, false, DeleteRule::Cascade },
        { "RZNoteFacet", "note", "RZNote", "noteFacets", false, false, DeleteRule::Nullify },
        { "RZNoteFacet", "imageMediaFile", "RZMediaFile", "noteFacetOfImage", false, false, DeleteRule::Cascade },
        { "RZNoteFacet", "imageThumbnailMediaFile", "RZMediaFile", "noteFacetOfImageThumbnail", false, false,
            DeleteRule::Cascade },
        { "RZNoteFacet", "videoMediaFile", "RZMediaFile", "noteFacetOfVideo", false, false, DeleteRule::Cascade },
        { "RZNoteFacet", "videoPosterMediaFile", "RZMediaFile", "noteFacetOfVideoPoster", false, false,
            DeleteRule::Cascade },
        { "RZNoteFacet", "audioMediaFile", "RZMediaFile", "noteFacetOfAudio", false, false, DeleteRule::Cascade },
        { "RZNoteFacet", "promptFacetPermutation", "RZFacetPermutation", "", false, false, DeleteRule::Nullify },
        { "RZFacetPermutation", "note", "RZNote", "facetPermutations", false, false, DeleteRule::Nullify },
        { "RZStudyEvent", "note", "RZNote", "studyEvents", false, false, DeleteRule::Nullify },
        { "RZTag", "notes", "RZNote", "tags", true, false, DeleteRule::Nullify },
        { "RZSlideshow", "slideSetOccurrences", "RZSlideSetOccurrence", "slideshow", true, false, DeleteRule::Cascade },
        { "RZSlideshow", "selectedSlideSetOccurrence", "RZSlideSetOccurrence", "selectingSlideshow", false, false,
            DeleteRule::Nullify },
        { "RZSlideSetOccurrence", "slideSet", "RZSlideSet", "slideSetOccurrences", false, false, DeleteRule::Nullify },
        { "RZSlideSet", "slides", "RZSlide", "slideSet", true, true, DeleteRule::Cascade },
        { "RZSlideSet", "slideSetOccurrences", "RZSlideSetOccurrence", "slideSet", true, false, DeleteRule::Cascade },
        { "RZSlide", "slideFacetOccurrences", "RZSlideFacetOccurrence", "slide", true, true, DeleteRule::Cascade },
        { "RZSlideFacetOccurrence", "slide", "RZSlide", "slideFacetOccurrences", false, false, DeleteRule::Nullify },
    };
    for (const RelationshipCase &relationshipCase : cases) {
        SCOPED_TRACE(std::string(relationshipCase.entity) + "." + relationshipCase.name);
        const ns::RelationshipDescription *relationship
            = model().entityNamed(relationshipCase.entity)->relationshipNamed(relationshipCase.name);
        ASSERT_TRUE(relationship);
        EXPECT_EQ(relationship->destinationEntity()->name(), relationshipCase.destination);
        const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
        // RZNoteFacet.promptFacetPermutation is the one row without an inverse; the null string
        // made for it equals the empty text in the table.
        EXPECT_EQ(inverse ? inverse->name() : QString(), relationshipCase.inverse);
        if (inverse) {
            // Going there and back must end at this very description. This also tests sides that
            // have no row, such as RZMediaFile.noteFacetOfImage.
            EXPECT_EQ(inverse->inverseRelationship(), relationship);
        }
        EXPECT_EQ(relationship->isToMany(), relationshipCase.toMany);
        // Three relationships are ordered: a note's facets, a slide set's slides and a slide's
        // facet occurrences. The occurrences in a slideshow are an unordered set, and
        // RZSlideSetOccurrence has an orderPriority attribute.
        EXPECT_EQ(relationship->isOrdered(), relationshipCase.ordered);
        EXPECT_EQ(relationship->deleteRule(), relationshipCase.deleteRule);
    }
}

// The flags the copying and cloning code reads: tags are shared per store, and the
// back-links that would drag unrelated objects into a copy are not followed.
TEST(RZTavloraModel, FlagsForCloningAndCopying)
{
    // Flags are gathered over the whole model and compared as complete sets, so a flag too many
    // fails just as a missing one does.
    QSet<QString> sharedAcrossStores;
    QSet<QString> ignoredWhenCloning;
    for (const ns::EntityDescription *entity : model().entities()) {
        // A missing key reads as an invalid QVariant, which converts to false, so the model needs
        // to mention a flag just where it is set.
        if (entity->userInfo().value("duplicateObjectsAcrossStores").toBool())
            sharedAcrossStores.insert(entity->name());
        // The entity comparison keeps a relationship under the entity that declares it, so one
        // that a child inherits is not reported a second time under the child's name.
        for (const ns::RelationshipDescription *relationship : entity->relationships())
            if (relationship->entity() == entity && relationship->userInfo().value("ignoreWhenCloning").toBool())
                ignoredWhenCloning.insert(entity->name() + "." + relationship->name());
    }
    EXPECT_EQ(sharedAcrossStores, QSet<QString>({ "RZTag" }));
    // RZTag.notes is in the set and RZNote.tags is not: cloning may go from a note to its tags,
    // but not from a tag on to the other notes that carry it.
    EXPECT_EQ(ignoredWhenCloning,
        QSet<QString>({ "RZNote.manualCase", "RZTag.notes", "RZNoteFacet.promptFacetPermutation",
            "RZMediaFile.noteFacetOfImage", "RZMediaFile.noteFacetOfImageThumbnail", "RZMediaFile.noteFacetOfVideo",
            "RZMediaFile.noteFacetOfVideoPoster", "RZMediaFile.noteFacetOfAudio" }));

    const ns::EntityDescription *facet = model().entityNamed("RZNoteFacet");
    // The flag covers text, appearance and media links alike, so attributes and relationships are
    // looked up together through propertyNamed().
    for (const char *key : { "alignment", "scale", "textColor", "fontFamily", "plainString", "htmlString",
             "appearsInSlideshows", "backgroundColor", "canBePrompt", "isFactual", "imageMediaFile",
             "imageThumbnailMediaFile", "videoMediaFile", "videoPosterMediaFile", "audioMediaFile" })
        EXPECT_TRUE(facet->propertyNamed(key)->userInfo().value("includeInCopy").toBool()) << key;
    // The id, the role and the owning note belong to one particular facet and must not carry the
    // copy flag.
    for (const char *key : { "uniqueId", "role", "note" })
        EXPECT_FALSE(facet->propertyNamed(key)->userInfo().value("includeInCopy").toBool()) << key;
    // The two flags are independent: these four keys are marked for copying above and are also
    // excluded from templates, whereas textColor is copied and not excluded.
    for (const char *key : { "plainString", "htmlString", "imageMediaFile", "audioMediaFile" })
        EXPECT_TRUE(facet->propertyNamed(key)->userInfo().value("excludeFromTemplate").toBool()) << key;
    EXPECT_FALSE(facet->propertyNamed("textColor")->userInfo().value("excludeFromTemplate").toBool());
    // A colour has two transformers, one named by the attribute itself and another in its userInfo
    // for copying. Both are plain names in the model, so a misspelt one would show up here.
    EXPECT_EQ(facet->attributeNamed("textColor")->valueTransformerName(), "RZColorToRGBADataValueTransformer");
    EXPECT_EQ(facet->attributeNamed("textColor")->userInfo().value("copyValueTransformerName"),
        "RZColorToRGBAValueTransformer");

    const ns::EntityDescription *media = model().entityNamed("RZMediaFile");
    // The media's content and what describes it are flagged for copying. The id, temporaryFile and
    // inStoreData are not, as the next loop checks.
    for (const char *key : { "data", "type", "timeLength", "mimeType" })
        EXPECT_TRUE(media->propertyNamed(key)->userInfo().value("includeInCopy").toBool()) << key;
    for (const char *key : { "uniqueId", "temporaryFile", "inStoreData" })
        EXPECT_FALSE(media->propertyNamed(key)->userInfo().value("includeInCopy").toBool()) << key;
    EXPECT_EQ(
        media->attributeNamed("data")->userInfo().value("copyValueTransformerName"), "RZDataToFileValueTransformer");
    // Copying a tag needs its label, since tags are looked up by it.
    EXPECT_TRUE(model().entityNamed("RZTag")->attributeNamed("label")->userInfo().value("includeInCopy").toBool());
}

using Stack = RZTestInMemoryStack;

// Inserts by entity name, so the class of the result depends on the registration done while the
// model was loaded, not on a type named at the call.
TEST(RZTavloraModel, MakesEveryEntityOfItsOwnClassAndSavesIt)
{
    // Stands ahead of the attempt to insert RZCase further down, which logs this warning on
    // purpose.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("ns::ManagedObjectContext: cannot insert an object of abstract entity"));
    Stack stack;
    using Check = std::function<bool(ns::ManagedObject *)>;
    // Each check returns the result of a dynamic_cast, and the pointer turns into a bool: an
    // object of some other class gives null and so false. RZCase is left out because no object can
    // be made of it.
    const QList<QPair<QString, Check>> classes = {
        { "RZCollectionCase", [](ns::ManagedObject *o) { return dynamic_cast<RZCollectionCase *>(o); } },
        { "RZManualCase", [](ns::ManagedObject *o) { return dynamic_cast<RZManualCase *>(o); } },
        { "RZSmartCase", [](ns::ManagedObject *o) { return dynamic_cast<RZSmartCase *>(o); } },
        { "RZNote", [](ns::ManagedObject *o) { return dynamic_cast<RZNote *>(o); } },
        { "RZNoteFacet", [](ns::ManagedObject *o) { return dynamic_cast<RZNoteFacet *>(o); } },
        { "RZMediaFile", [](ns::ManagedObject *o) { return dynamic_cast<RZMediaFile *>(o); } },
        { "RZFacetPermutation", [](ns::ManagedObject *o) { return dynamic_cast<RZFacetPermutation *>(o); } },
        { "RZStudyEvent", [](ns::ManagedObject *o) { return dynamic_cast<RZStudyEvent *>(o); } },
        { "RZTag", [](ns::ManagedObject *o) { return dynamic_cast<RZTag *>(o); } },
        { "RZNoteTemplate", [](ns::ManagedObject *o) { return dynamic_cast<RZNoteTemplate *>(o); } },
        { "RZScheduleManager", [](ns::ManagedObject *o) { return dynamic_cast<RZScheduleManager *>(o); } },
        { "RZSlideshow", [](ns::ManagedObject *o) { return dynamic_cast<RZSlideshow *>(o); } },
        { "RZSlideSetOccurrence", [](ns::ManagedObject *o) { return dynamic_cast<RZSlideSetOccurrence *>(o); } },
        { "RZSlideSet", [](ns::ManagedObject *o) { return dynamic_cast<RZSlideSet *>(o); } },
        { "RZSlide", [](ns::ManagedObject *o) { return dynamic_cast<RZSlide *>(o); } },
        { "RZSlideFacetOccurrence", [](ns::ManagedObject *o) { return dynamic_cast<RZSlideFacetOccurrence *>(o); } },
    };
    // Collects the ids to show that they differ between entities as well as being present.
    QSet<QString> uniqueIds;
    for (const auto &[entityName, isOfClass] : classes) {
        SCOPED_TRACE(entityName.toStdString());
        ns::ManagedObject *object = stack.context->insertNewObjectForEntityForName(entityName);
        ASSERT_TRUE(object);
        EXPECT_TRUE(isOfClass(object));
        // The shared base class provides uniqueId(), so the test stops here if an object does not
        // derive from it.
        auto *managed = dynamic_cast<RZManagedObject *>(object);
        ASSERT_TRUE(managed);
        EXPECT_FALSE(managed->uniqueId().isEmpty());
        uniqueIds.insert(managed->uniqueId());
        EXPECT_EQ(managed->managedObjectContext(), stack.context.get());
    }
    // A set drops duplicates, so sixteen objects must leave sixteen ids; two equal ones would
    // leave fifteen.
    EXPECT_EQ(uniqueIds.size(), classes.size());
    EXPECT_FALSE(stack.context->insertNewObjectForEntityForName("RZCase"));

    ns::Error error;
    // Nothing was set on these objects beyond what insertion gives them, so that alone must be
    // enough for a save.
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();

    // A fetch on the parent entity also counts its children: one collection case, one manual case
    // and one smart case make three. The refused RZCase adds nothing.
    ns::FetchRequest cases("RZCase");
    EXPECT_EQ(stack.context->countForFetchRequest(cases, nullptr), 3);
}

// The typed accessors read and write the model's keys, relationships keep their inverses,
// and the model's defaults are what a new object starts with.
TEST(RZTavloraModel, TypedAccessorsAndDefaults)
{
    Stack stack;
    auto *stackCase = stack.context->insertNewObject<RZManualCase>("RZManualCase");
    auto *note = stack.context->insertNewObject<RZNote>("RZNote");
    auto *facet = stack.context->insertNewObject<RZNoteFacet>("RZNoteFacet");
    auto *image = stack.context->insertNewObject<RZMediaFile>("RZMediaFile");
    auto *slideshow = stack.context->insertNewObject<RZSlideshow>("RZSlideshow");
    // One assertion for the five objects, since the rest of the test uses them without further
    // checks.
    ASSERT_TRUE(stackCase && note && facet && image && slideshow);

    // Read before a setter has run, so these are the values that a new object starts with. Code
    // that creates objects may rely on them, and a changed default has to be changed here too.
    EXPECT_TRUE(stackCase->userCreated());
    EXPECT_TRUE(stackCase->includeInSync());
    EXPECT_EQ(stackCase->maximumNotesDue(), 0);
    // A stack without a stored scheduler reads as a null pointer, so users of studyScheduler()
    // have to expect one.
    EXPECT_FALSE(stackCase->studyScheduler());
    EXPECT_TRUE(note->appearsInSlideshows());
    EXPECT_FALSE(note->isTrash());
    EXPECT_TRUE(facet->canBePrompt() && facet->isFactual() && facet->appearsInSlideshows());
    EXPECT_EQ(slideshow->maximumNotes(), 20);
    EXPECT_EQ(slideshow->responseSelectionMode(), -1);
    EXPECT_EQ(slideshow->completionState(), 2);

    // Sets the to-one side and reads the to-many side; the facet below goes the other way, by
    // adding to the note's list and reading the facet's link.
    note->setManualCase(stackCase);
    EXPECT_EQ(stackCase->notes(), QList<RZNote *>({ note }));
    note->addNoteFacetsObject(facet);
    EXPECT_EQ(facet->note(), note);
    facet->setImageMediaFile(image);
    EXPECT_EQ(image->noteFacetOfImage(), facet);
    facet->setTextColor(QColor(255, 0, 0));
    EXPECT_EQ(facet->textColor(), QColor(255, 0, 0));
    // 2.5 has an exact binary form, so no rounding enters the comparison.
    note->setOrderPriority(2.5f);
    EXPECT_FLOAT_EQ(note->orderPriority(), 2.5f);
    stackCase->setTitle("Spanish");
    EXPECT_EQ(stackCase->title(), "Spanish");
    // A null title clears the attribute. The raw value is read because title() returns a QString,
    // which would not show whether the attribute holds an empty text or nothing.
    stackCase->setTitle(QString());
    EXPECT_FALSE(stackCase->valueForKey("title").isValid());

    // The links are read right after the deletion with no save in between, so the context itself
    // has to clear them.
    stack.context->deleteObject(image);
    EXPECT_FALSE(facet->imageMediaFile());
    // Two rules act on one deletion: the cascade on noteFacets marks the facet as deleted, and the
    // nullify on manualCase takes the note out of the stack, which itself remains.
    stack.context->deleteObject(note);
    EXPECT_TRUE(facet->isDeleted());
    EXPECT_TRUE(stackCase->notes().isEmpty());
}

} // namespace
