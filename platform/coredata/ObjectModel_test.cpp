/*
 * Checks the object model, the object identifiers and the identifier list against a small test
 * model and a set of broken ones. JSON goes in through loadTestModel() or
 * ObjectModel::modelFromJson(), and the tests read back the graph of entities, attributes and
 * relationships that comes out. The identifier tests build on that graph, because an identifier is
 * made from an entity, a store and a key. Several tests load the model twice on purpose:
 * descriptions are compared by address within one model, while identifiers and hashes must also
 * agree between two separately loaded models.
 */
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ManagedObjectIDList.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/TestModelSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

using namespace ns;

namespace
{

// Takes a container of pointers to anything with a name(), and keeps its order. Comparing the
// result with a QStringList therefore checks the order of the items as well as which ones are
// there.
QStringList names(const auto &items)
{
    QStringList result;
    for (const auto *item : items)
        result.append(item->name());
    return result;
}

} // namespace

TEST(ObjectModel, LoadsEntitiesWithInheritanceInModelOrder)
{
    const auto model = loadTestModel();
    ASSERT_TRUE(model);
    // The whole list is compared, so an entity that is missing, added or moved fails here.
    EXPECT_EQ(names(model->entities()), QStringList({ "Case", "Stack", "SmartCase", "Group", "Note", "Facet", "Tag" }));

    const EntityDescription *caseEntity = model->entityNamed("Case");
    const EntityDescription *stack = model->entityNamed("Stack");
    // An ASSERT, since the lines below dereference both pointers.
    ASSERT_TRUE(caseEntity && stack);
    EXPECT_TRUE(caseEntity->isAbstract());
    EXPECT_FALSE(stack->isAbstract());
    EXPECT_EQ(stack->superentity(), caseEntity);
    EXPECT_EQ(stack->rootEntity(), caseEntity);
    EXPECT_EQ(names(caseEntity->subentities()), QStringList({ "Stack", "SmartCase", "Group" }));
    // The entity itself comes first in this list, unlike in subentities(). Its size, 4 here, is
    // what the store compares with the size of a query's entity list to see whether a whole
    // hierarchy is wanted.
    EXPECT_EQ(names(caseEntity->entityAndSubentities()), QStringList({ "Case", "Stack", "SmartCase", "Group" }));
    EXPECT_TRUE(stack->isKindOfEntity(caseEntity));
    // The relation runs one way only: a parent is not of the kind of its child.
    EXPECT_FALSE(caseEntity->isKindOfEntity(stack));
    EXPECT_EQ(stack->managedObjectClassName(), "TestStack");
    // Facet's class name is the same as its entity name, while Stack's differs, so one cannot be
    // used in place of the other.
    EXPECT_EQ(model->entityNamed("Facet")->managedObjectClassName(), "Facet");

    // Inherited properties come first and keep their index and slot in every sub-entity.
    EXPECT_EQ(
        names(stack->properties()), QStringList({ "uniqueId", "title", "orderPriority", "maximumNotesDue", "notes" }));
    EXPECT_EQ(names(model->entityNamed("Group")->attributes()),
        QStringList({ "uniqueId", "title", "orderPriority", "expanded" }));
    // Both sides are pointers: a child shares its parent's description instead of holding a copy.
    // That is why entity(), checked next, names the entity that declares the attribute and not the
    // one it was asked of.
    EXPECT_EQ(stack->attributeNamed("title"), caseEntity->attributeNamed("title"));
    EXPECT_EQ(stack->attributeNamed("title")->entity(), caseEntity);
    // The three inherited attributes take slots 0 to 2, so the first one a child declares gets 3.
    // Siblings count on separately from there: Group's "expanded" has slot 3 as well, and a slot
    // number means something only together with its entity.
    EXPECT_EQ(stack->attributeNamed("maximumNotesDue")->slot(), 3);
    EXPECT_EQ(model->entityNamed("Group")->attributeNamed("expanded")->slot(), 3);
}

TEST(ObjectModel, DescribesAttributesAndRelationships)
{
    const auto model = loadTestModel();
    ASSERT_TRUE(model);
    const EntityDescription *note = model->entityNamed("Note");

    // An empty defaultValue is an invalid QVariant, which stands for "no default". It differs from
    // a default of zero or false, as "serial" and "level" show.
    const struct {
        const char *name;
        AttributeType type;
        QVariant defaultValue;
        bool optional;
    } attributes[] = {
        { "uniqueId", AttributeType::String, {}, false },
        { "title", AttributeType::String, {}, true },
        { "isTrash", AttributeType::Boolean, false, true },
        { "level", AttributeType::Integer16, qint64(0), true },
        { "count", AttributeType::Integer32, qint64(0), true },
        { "serial", AttributeType::Integer64, {}, true },
        { "orderPriority", AttributeType::Float, 0.5, true },
        { "score", AttributeType::Double, {}, true },
        { "creationDate", AttributeType::Date, {}, true },
        { "data", AttributeType::Binary, {}, true },
        { "payload", AttributeType::Transformable, {}, true },
    };
    // Keeps the table complete: an attribute added to the test model without a row here fails
    // before the loop starts.
    ASSERT_EQ(note->attributes().size(), qsizetype(std::size(attributes)));
    for (const auto &expected : attributes) {
        // Names the attribute in the message of a failed check, which would otherwise show only
        // the line inside the loop.
        SCOPED_TRACE(expected.name);
        const AttributeDescription *attribute = note->attributeNamed(expected.name);
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute->attributeType(), expected.type);
        EXPECT_EQ(attribute->defaultValue(), expected.defaultValue);
        EXPECT_EQ(attribute->isOptional(), expected.optional);
    }
    EXPECT_EQ(note->attributeNamed("payload")->valueTransformerName(), "TestReversingTransformer");
    EXPECT_EQ(note->attributeNamed("data")->userInfo().value("includeInCopy"), true);

    const RelationshipDescription *facets = note->relationshipNamed("facets");
    const RelationshipDescription *tags = note->relationshipNamed("tags");
    const RelationshipDescription *stack = note->relationshipNamed("stack");
    ASSERT_TRUE(facets && tags && stack);
    EXPECT_TRUE(facets->isToMany());
    EXPECT_TRUE(facets->isOrdered());
    EXPECT_EQ(facets->deleteRule(), DeleteRule::Cascade);
    EXPECT_EQ(facets->destinationEntity(), model->entityNamed("Facet"));
    EXPECT_EQ(facets->inverseRelationship(), model->entityNamed("Facet")->relationshipNamed("note"));
    // Following the inverse twice must lead back to the same description object, not merely to an
    // equal one.
    EXPECT_EQ(facets->inverseRelationship()->inverseRelationship(), facets);
    EXPECT_EQ(facets->orderTieBreaker(), model->entityNamed("Facet")->attributeNamed("text"));
    EXPECT_TRUE(tags->isToMany());
    EXPECT_FALSE(tags->isOrdered());
    // An unordered relationship has no order to settle, so it has no tie breaker either.
    EXPECT_EQ(tags->orderTieBreaker(), nullptr);
    EXPECT_EQ(model->entityNamed("Tag")->relationshipNamed("notes")->deleteRule(), DeleteRule::Deny);
    EXPECT_FALSE(stack->isToMany());
    EXPECT_EQ(stack->userInfo().value("ignoreWhenCloning"), true);
    EXPECT_EQ(model->entityNamed("Tag")->userInfo().value("duplicateObjectsAcrossStores"), true);
    // Attributes and relationships are looked up separately: a name that exists as the other kind
    // gives null.
    EXPECT_EQ(note->attributeNamed("facets"), nullptr);
    EXPECT_EQ(note->relationshipNamed("title"), nullptr);
    // The two lists split the relationships by kind, and each keeps the order of the model.
    EXPECT_EQ(names(note->toManyRelationships()), QStringList({ "facets", "tags" }));
    EXPECT_EQ(names(note->toOneRelationships()), QStringList({ "stack" }));

    EXPECT_EQ(model->fetchRequestTemplates().value("notesTitled").predicateFormat, "title == $TITLE");
}

// The hash decides whether a store's layout is checked against the model and extended on opening.
// Changes that leave the tables alone must therefore not alter it, and a new attribute must.
TEST(ObjectModel, VersionHashFollowsTheLayoutOnly)
{
    const QByteArray json = testModelJson();
    const auto model = ObjectModel::modelFromJson(json, nullptr);
    const auto same = ObjectModel::modelFromJson(json, nullptr);
    ASSERT_TRUE(model && same);
    EXPECT_EQ(model->versionHash().size(), 32);
    // Two separate parses of the same text must agree, or a store would look changed at each
    // start.
    EXPECT_EQ(model->versionHash(), same->versionHash());

    QByteArray userInfoOnly = json;
    userInfoOnly.replace("\"ignoreWhenCloning\": true", "\"ignoreWhenCloning\": false");
    EXPECT_EQ(ObjectModel::modelFromJson(userInfoOnly, nullptr)->versionHash(), model->versionHash());
    QByteArray tiesByKey = json;
    // The comma and space go with the key, so that what remains is still valid JSON.
    tiesByKey.replace("\"orderTiesBrokenBy\": \"text\", ", "");
    // Shows that the replacement found its text. Without this, an unchanged model would pass the
    // comparison below without testing anything.
    ASSERT_NE(tiesByKey, json);
    EXPECT_EQ(ObjectModel::modelFromJson(tiesByKey, nullptr)->versionHash(), model->versionHash());

    QByteArray newAttribute = json;
    newAttribute.replace("{ \"name\": \"role\", \"type\": \"string\" }",
        "{ \"name\": \"role\", \"type\": \"string\" }, { \"name\": \"extra\", \"type\": \"int64\" }");
    const auto grown = ObjectModel::modelFromJson(newAttribute, nullptr);
    ASSERT_TRUE(grown);
    EXPECT_NE(grown->versionHash(), model->versionHash());
    EXPECT_NE(grown->entityNamed("Facet")->versionHash(), model->entityNamed("Facet")->versionHash());
    // Note has a relationship to Facet, yet its own hash stays the same: a change counts for the
    // entity that declares it and for the model as a whole.
    EXPECT_EQ(grown->entityNamed("Note")->versionHash(), model->entityNamed("Note")->versionHash());
}

TEST(ObjectModel, RejectsInvalidModelsWithAnError)
{
    // The models are kept minimal so that the labelled rule is the one that fails. The bad delete
    // rule, for instance, sits on a relationship from A to A, whose destination resolves, and
    // 70000 is a proper number that merely exceeds the int16 maximum of 32767.
    const struct {
        const char *label;
        const char *json;
    } cases[] = {
        { "not json", "{ entities" },
        { "unknown type", R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"decimal"}]}]})" },
        { "unknown parent", R"({"entities":[{"name":"A","parent":"B"}]})" },
        { "inheritance cycle", R"({"entities":[{"name":"A","parent":"B"},{"name":"B","parent":"A"}]})" },
        { "entity name not an identifier", R"({"entities":[{"name":"A; DROP TABLE x"}]})" },
        { "property name not an identifier",
            R"({"entities":[{"name":"A","attributes":[{"name":"x\"y","type":"string"}]}]})" },
        { "duplicate entity", R"({"entities":[{"name":"A"},{"name":"A"}]})" },
        { "property repeated in child",
            R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"string"}]},
                          {"name":"B","parent":"A","attributes":[{"name":"x","type":"string"}]}]})" },
        { "unknown destination", R"({"entities":[{"name":"A","relationships":[{"name":"r","destination":"Z"}]}]})" },
        { "inverse missing",
            R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a"}]},{"name":"B"}]})" },
        { "inverse not mutual",
            R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a"}]},
                          {"name":"B","relationships":[{"name":"a","destination":"A"}]}]})" },
        { "bad delete rule",
            R"({"entities":[{"name":"A","relationships":[{"name":"r","destination":"A","deleteRule":"explode"}]}]})" },
        { "default of wrong type",
            R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"int16","default":"ten"}]}]})" },
        { "default out of range",
            R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"int16","default":70000}]}]})" },
        { "order ties broken by a relationship",
            R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a","toMany":true,
                "ordered":true,"orderTiesBrokenBy":"a"}]},{"name":"B","relationships":[{"name":"a","destination":"A",
                "inverse":"b"}]}]})" },
        { "ties broken in an unordered relationship",
            R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B","toMany":true,
                "orderTiesBrokenBy":"x"}]},{"name":"B","attributes":[{"name":"x","type":"string"}]}]})" },
        { "template of unknown entity",
            R"({"entities":[],"fetchRequestTemplates":{"t":{"entity":"Z","predicate":"TRUEPREDICATE"}}})" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // A new Error for each case, so that the code left by one case cannot satisfy the checks
        // of the next.
        Error error;
        EXPECT_FALSE(ObjectModel::modelFromJson(testCase.json, &error));
        EXPECT_EQ(error.domain(), CocoaErrorDomain);
        EXPECT_EQ(error.code(), ObjectModelInvalidError);
    }

    Error error;
    EXPECT_FALSE(ObjectModel::modelFromFile("/nonexistent/model.json", &error));
    // A file that is not there is told apart from one whose contents are wrong: the code is not
    // ObjectModelInvalidError.
    EXPECT_EQ(error.code(), FileReadNoSuchFileError);
}

// Setting a value takes two steps: coerced() brings it into the stored representation where that
// loses no meaning, and accepts() then judges the result. Values that cannot be converted must
// come through the first step in a form the second still refuses.
TEST(ObjectModel, CoercesAndChecksAttributeValues)
{
    const auto model = loadTestModel();
    const EntityDescription *note = model->entityNamed("Note");
    const auto *level = note->attributeNamed("level");
    const auto *orderPriority = note->attributeNamed("orderPriority");
    const auto *creationDate = note->attributeNamed("creationDate");

    // An int becomes a qint64 even for a 16-bit attribute. The width limits the range of values,
    // not the type that holds them.
    EXPECT_EQ(level->coerced(7).metaType().id(), QMetaType::LongLong);
    EXPECT_TRUE(level->accepts(level->coerced(-32768)));
    // One above the int16 maximum. Cut down to 16 bits it would wrap to -32768, which the line
    // above accepts, so coercion has to leave the excess visible.
    EXPECT_FALSE(level->accepts(level->coerced(32768)));
    // A fraction is refused instead of being rounded to 2 or 3, and below a string is refused even
    // when it spells a number.
    EXPECT_FALSE(level->accepts(level->coerced(2.5)));
    EXPECT_FALSE(level->accepts(level->coerced(QStringLiteral("7"))));
    // The value is rounded to float precision when it is set: 0.1 becomes about 0.10000000149. An
    // object in memory then equals what a float attribute can hold.
    EXPECT_EQ(orderPriority->coerced(0.1).toDouble(), double(0.1f));
    // Berlin is one hour ahead of UTC on this date, so noon there is 11:00 UTC. The check below
    // covers the time specification only.
    const QDateTime local(QDate(2026, 3, 1), QTime(12, 0), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(creationDate->coerced(local).toDateTime().timeSpec(), Qt::UTC);
    EXPECT_FALSE(creationDate->accepts(QDateTime()));
    // An invalid variant means "no value" and must stay that way, not turn into a zero.
    EXPECT_FALSE(level->coerced(QVariant()).isValid());
}

TEST(ManagedObjectID, TemporaryAndPermanentIdentities)
{
    const auto model = loadTestModel();
    const EntityDescription *note = model->entityNamed("Note");
    const ManagedObjectID first = ManagedObjectID::temporaryID(note);
    const ManagedObjectID second = ManagedObjectID::temporaryID(note);
    EXPECT_TRUE(first.isTemporaryID());
    // Two requests for the same entity give different identifiers, so unsaved objects can be told
    // apart before they have a row.
    EXPECT_NE(first, second);
    EXPECT_TRUE(ManagedObjectID().isNull());

    const QString store = QStringLiteral("0b7e5a52-9f1c-4a0e-8d0a-1c2d3e4f5a6b");
    const ManagedObjectID permanent = ManagedObjectID::permanentID(note, store, 42);
    EXPECT_FALSE(permanent.isTemporaryID());
    // Store, entity name and key are all part of the address. The letter before the key tells the
    // kinds apart: p for permanent, t for temporary.
    EXPECT_EQ(permanent.URIRepresentation().toString(), "x-tavlora-object://" + store + "/Note/p42");
    EXPECT_TRUE(first.URIRepresentation().toString().startsWith("x-tavlora-object://temporary/Note/t"));

    // The same row seen through another stack's model is the same object.
    const auto otherModel = loadTestModel();
    // The entity comes from a second model and so has another address. Equality cannot rest on the
    // entity pointer.
    const ManagedObjectID fromOtherStack = ManagedObjectID::permanentID(otherModel->entityNamed("Note"), store, 42);
    EXPECT_EQ(permanent, fromOtherStack);
    // Equal identifiers must hash alike, or the QSet below would hold the same row twice.
    EXPECT_EQ(qHash(permanent), qHash(fromOtherStack));
    EXPECT_NE(permanent, ManagedObjectID::permanentID(note, store, 43));
    const QSet<ManagedObjectID> ids { permanent, fromOtherStack, first };
    // Three identifiers go in, but two of them name the same row.
    EXPECT_EQ(ids.size(), 2);
}

// A list keeps keys alone while its identifiers are siblings, and turns whole at the first
// that is not: either way it reads back, finds and orders what was put in.
TEST(ManagedObjectIDList, HoldsKeysOrWholeIdentifiersAlike)
{
    const auto model = loadTestModel();
    const auto otherModel = loadTestModel();
    const EntityDescription *note = model->entityNamed("Note");
    const QString store = QStringLiteral("store-a");
    // Identifiers made here differ in their key alone, which makes them siblings: same entity,
    // same store.
    const auto inStore = [&](qint64 key) { return ManagedObjectID::permanentID(note, store, key); };
    const ManagedObjectID inOtherStore = ManagedObjectID::permanentID(note, QStringLiteral("store-b"), 2);
    const ManagedObjectID ofOtherEntity = ManagedObjectID::permanentID(model->entityNamed("Tag"), store, 2);
    const ManagedObjectID temporary = ManagedObjectID::temporaryID(note);

    // The cases vary where the first identifier that is no sibling appears: nowhere, in the
    // middle, first or last. Key 3 occurs twice among the siblings to test duplicates.
    const struct {
        const char *name;
        QList<ManagedObjectID> identifiers;
    } cases[] = {
        { "none", {} },
        { "siblings", { inStore(7), inStore(3), inStore(9), inStore(3) } },
        { "another store after siblings", { inStore(7), inStore(3), inOtherStore, inStore(1) } },
        { "another entity after siblings", { inStore(7), ofOtherEntity, inStore(1) } },
        { "a temporary first", { temporary, inStore(3), inStore(1) } },
        { "a temporary last", { inStore(3), inStore(1), temporary } },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        ManagedObjectIDList list(test.identifiers);
        ASSERT_EQ(list.size(), test.identifiers.size());
        EXPECT_EQ(list.toList(), test.identifiers);
        for (qsizetype index = 0; index < test.identifiers.size(); ++index) {
            EXPECT_EQ(list.at(index), test.identifiers.at(index));
            // QList's own search gives the expected index. For the repeated key 3, at positions 1
            // and 3, both lookups must return 1, the first match.
            EXPECT_EQ(list.indexOf(test.identifiers.at(index)), test.identifiers.indexOf(test.identifiers.at(index)));
        }
        // An index outside the list, on either side, gives a null identifier.
        EXPECT_TRUE(list.at(-1).isNull());
        EXPECT_TRUE(list.at(list.size()).isNull());
        // Key 42 is in none of the cases, and a null identifier must not match an entry either.
        EXPECT_EQ(list.indexOf(inStore(42)), -1);
        EXPECT_EQ(list.indexOf(ManagedObjectID()), -1);
        // The same row named through another model's entity is found.
        if (!test.identifiers.isEmpty() && test.identifiers.first() == inStore(7)) {
            // Only the cases that begin with key 7 get here, so the expected index is 0.
            EXPECT_EQ(list.indexOf(ManagedObjectID::permanentID(otherModel->entityNamed("Note"), store, 7)), 0);
        }

        const auto descending = [](const ManagedObjectID &left, const ManagedObjectID &right) {
            return left.primaryKey() > right.primaryKey();
        };
        QList<ManagedObjectID> expected = test.identifiers;
        // Sorting starts after the first element, to show that a part of the list can be sorted
        // alone: keys 7, 3, 9, 3 become 7, 9, 3, 3. For the empty list the minimum gives 0, which
        // keeps begin() + first within bounds.
        const qsizetype first = std::min<qsizetype>(1, expected.size());
        std::sort(expected.begin() + first, expected.end(), descending);
        list.sort(first, list.size(), descending);
        EXPECT_EQ(list.toList(), expected);
    }

    // Room reserved for keys, and a first identifier that cannot be one.
    ManagedObjectIDList reserved;
    // Reserving must not commit the list to holding bare keys: the temporary identifier that
    // follows cannot be stored as one.
    reserved.reserve(3);
    reserved.append(temporary);
    reserved.append(inStore(5));
    EXPECT_EQ(reserved.toList(), QList<ManagedObjectID>({ temporary, inStore(5) }));
}
