/*
 * Turns library objects into nested QVariantMaps and back, and lays such maps onto objects that
 * already exist. Writing starts at propertyList, which gives notes and facets a fixed layout and
 * other entities one driven by the model's flags, and comes back to itself for related objects.
 * Reading starts at managedObjectFromPropertyList or noteFromPropertyList; the version key decides
 * between the fixed layout and the generic reader. recursivelySetAttributesWithPropertyList
 * instead changes existing objects, pairing them with lists by position. Whole note lists are
 * first cut down to the note's own relationships, and both directions share the value transformers
 * chosen by the model.
 */
#include "model/RZPropertyListForm.h"

#include "model/ModelLogging.h"
#include "model/RZColorToRGBAValueTransformer.h"
#include "model/RZExistingObjectCache.h"
#include "model/RZManagedObject.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyDescriptionExtensions.h"
#include "model/RZTag.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ObjectModel.h"

#include <QHash>
#include <QLocale>
#include <QtDebug>
#include <algorithm>

namespace
{

const QString kUniqueId = QStringLiteral("uniqueId");
const QString kOrderPriority = QStringLiteral("orderPriority");
const QString kAppearsInSlideshows = QStringLiteral("appearsInSlideshows");
const QString kNoteFacets = QStringLiteral("noteFacets");
const QString kOrderIndex = QStringLiteral("orderIndex");
const QString kTags = QStringLiteral("tags");
const QString kLabel = QStringLiteral("label");
const QString kNoteFacetRole = QStringLiteral("noteFacetRole");
const QString kLowercaseTitle = QStringLiteral("lowercaseTitle");
const QString kTitle = QStringLiteral("title");
const QString kScalableText = QStringLiteral("scalableText");
const QString kAlignment = QStringLiteral("alignment");
const QString kScale = QStringLiteral("scale");
const QString kTextColor = QStringLiteral("textColor");
const QString kFontFamily = QStringLiteral("fontFamily");
const QString kPlainString = QStringLiteral("plainString");
const QString kHtmlString = QStringLiteral("htmlString");
const QString kBackgroundColor = QStringLiteral("backgroundColor");
const QString kCanBePrompt = QStringLiteral("canBePrompt");
const QString kIsFactual = QStringLiteral("isFactual");
const QString kNoteEntity = QStringLiteral("RZNote");
const QString kNoteFacetEntity = QStringLiteral("RZNoteFacet");
const QString kMediaFileEntity = QStringLiteral("RZMediaFile");

// These are flat properties of the facet entity, but in a facet list they sit one level down,
// under scalableText. The generic reader matches top-level keys only, so the nested section needs
// the facet-specific readers.
const QStringList &scalableTextKeys()
{
    static const QStringList keys { kAlignment, kScale, kTextColor, kFontFamily, kPlainString, kHtmlString };
    return keys;
}

// The facet writer, the version-checked facet reader and the table of relationships to follow all
// use this list. A media key missing here would be neither written nor read in the fixed layout,
// and would be stripped from note lists.
const QStringList &mediaFileKeys()
{
    static const QStringList keys { QStringLiteral("audioMediaFile"), QStringLiteral("imageMediaFile"),
        QStringLiteral("imageThumbnailMediaFile"), QStringLiteral("videoMediaFile"),
        QStringLiteral("videoPosterMediaFile") };
    return keys;
}

const QStringList &furtherFacetKeys()
{
    static const QStringList keys
        = mediaFileKeys() + QStringList { kAppearsInSlideshows, kBackgroundColor, kCanBePrompt, kIsFactual };
    return keys;
}

// Chooses between the fixed-layout readers and the generic one. A missing or unreadable version
// converts to 0, while a number held as text still compares by its value.
bool isPropertyListVersion1(const QVariantMap &list)
{
    return list.value(RZPropertyListForm::kPropertyListVersionKey).toLongLong()
        == RZPropertyListForm::kPropertyListVersion;
}

// Tests the exact stored type instead of convertibility, so a QVariantHash is refused although
// toMap() could convert it.
bool isDictionary(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QVariantMap;
}

// A value of another type is dropped, not converted: the number 12 gives a null string, not "12".
QString stringOrNull(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

// Values written as 16-bit integers read back the way a C cast of a larger number would.
int int16Value(const QVariant &value)
{
    // Just the low 16 bits count: 65537 becomes 1 and 40000 becomes -25536. A missing value gives
    // 0.
    return int(static_cast<qint16>(value.toLongLong()));
}

// When the reversed value cannot be converted to a colour, the result is a default-constructed,
// invalid QColor.
QColor colorFromText(const QVariant &value)
{
    return RZColorToRGBAValueTransformer().reverseTransformedValue(value).value<QColor>();
}

// Words break at white space alone, and the rest of a word is lowered: "dna sequence" becomes "Dna
// Sequence", while "true-false" becomes "True-false".
QString capitalizedWords(const QString &text)
{
    const QLocale locale;
    QString capitalized;
    capitalized.reserve(text.size());
    bool atWordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        // A character outside the basic plane takes two UTF-16 units, which have to be case-mapped
        // together. A lone high surrogate at the end of the text counts as one unit, so mid() and
        // the step below stay within the text.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        if (character.at(0).isSpace()) {
            capitalized += character;
            atWordStart = true;
        } else {
            // Appending the mapped string, instead of replacing in place, allows for mappings that
            // change the length, such as "ß" to "SS".
            capitalized += atWordStart ? locale.toUpper(character) : locale.toLower(character);
            atWordStart = false;
        }
        i += length;
    }
    return capitalized;
}

// The stored title when the list has it, so that a role such as "DNA sequence" comes back
// as it was; only lists without it fall back to the capitalised lower-case title.
QString roleFromPropertyList(const QVariant &value)
{
    // A value that is no dictionary gives an empty map here, so both titles are missing and the
    // role comes back as a null string.
    const QVariantMap role = value.toMap();
    const QString title = stringOrNull(role.value(kTitle));
    if (!title.isEmpty())
        return title;
    const QString lowercaseTitle = stringOrNull(role.value(kLowercaseTitle));
    return lowercaseTitle.isEmpty() ? QString() : capitalizedWords(lowercaseTitle);
}

// Null passes through silently; an object of another class is logged and also becomes null.
// Callers therefore need just one null test.
RZManagedObject *managedObject(ns::ManagedObject *object)
{
    auto *typed = dynamic_cast<RZManagedObject *>(object);
    if (object && !typed)
        qCWarning(lcModel) << "RZPropertyListForm: an object of" << object->entity()->name()
                           << "is not a library object";
    return typed;
}

// The related objects in the order their lists are written and applied: by order priority
// and identifier when the destination has an order priority, else the collection's order.
QList<RZManagedObject *> orderedRelatedObjects(
    const RZManagedObject &object, const ns::RelationshipDescription &relationship)
{
    QList<RZManagedObject *> related;
    for (ns::ManagedObject *member : object.objectsForKey(relationship.name())) {
        if (RZManagedObject *typed = managedObject(member))
            related.append(typed);
    }
    const ns::EntityDescription *destination = relationship.destinationEntity();
    if (destination && destination->propertyNamed(kOrderPriority)) {
        // The identifier breaks ties, so two objects of priority 2 keep the same relative order
        // from one call to the next, whatever order the collection delivers. That matters because
        // applyPropertyList matches lists to objects by position.
        std::stable_sort(related.begin(), related.end(), [](const RZManagedObject *a, const RZManagedObject *b) {
            const double priorityA = a->valueForKey(kOrderPriority).toDouble();
            const double priorityB = b->valueForKey(kOrderPriority).toDouble();
            if (priorityA != priorityB)
                return priorityA < priorityB;
            return a->uniqueId() < b->uniqueId();
        });
    }
    return related;
}

// Objects held through a many-to-many relationship belong to many others at once.
bool relatesToSharedObjects(const ns::RelationshipDescription &relationship)
{
    const ns::RelationshipDescription *inverse = relationship.inverseRelationship();
    // A relationship without an inverse counts as not shared, so applyPropertyList will go on to
    // change its members.
    return relationship.isToMany() && inverse && inverse->isToMany();
}

// Identifiers that the model keeps out of copies are never taken from a list: pasted and
// imported objects get fresh ones.
bool readsProperty(const ns::PropertyDescription &property)
{
    return property.name() != kUniqueId || rz::includeInCopy(property);
}

// The relationships by which a note list reaches the note's own objects, by entity: its
// facets with their media, and its tags, which are found or made by label alone. A list from
// outside (the clipboard, an archive, a template of another library) may name more, whatever
// its version: the note's stack, a facet's note, a medium's facet, prompts, study events. Read,
// each would become a new object beside the stack the note goes into; laid onto a note, the
// list would rename the note's stack or rewrite its prompts and study history.
const QHash<QString, QStringList> &relationshipsWithinANote()
{
    static const QHash<QString, QStringList> followed {
        { kNoteEntity, { kNoteFacets, kTags } },
        { kNoteFacetEntity, mediaFileKeys() },
    };
    return followed;
}

// The list, or array of lists, of an object of `entity` without the relationships that lead
// beyond the note; attributes and unknown keys stay.
QVariant confinedToTheNote(const QVariant &value, const ns::EntityDescription &entity)
{
    // An array is handled element by element with the same entity, which lets one function serve
    // to-many and to-one values alike.
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList confined;
        for (const QVariant &element : value.toList())
            confined.append(confinedToTheNote(element, entity));
        return confined;
    }
    if (!isDictionary(value))
        return value;
    // An entity without an entry in the table gets an empty list, so all its relationships are
    // removed. Media lists, for example, keep their attributes but lead no further.
    const QStringList followed = relationshipsWithinANote().value(entity.name());
    QVariantMap list = value.toMap();
    // The loop has no increment of its own because erase() already returns the next entry;
    // advancing again after it would skip an entry or run past the end.
    for (auto entry = list.begin(); entry != list.end();) {
        const ns::RelationshipDescription *relationship = entity.relationshipNamed(entry.key());
        if (!relationship) {
            ++entry;
        } else if (!followed.contains(entry.key()) || !relationship->destinationEntity()) {
            // A relationship without a destination entity is removed as well, since its contents
            // could not be checked against any description.
            entry = list.erase(entry);
        } else {
            *entry = confinedToTheNote(*entry, *relationship->destinationEntity());
            ++entry;
        }
    }
    return list;
}

} // namespace

RZPropertyListForm::RZPropertyListForm() = default;

RZPropertyListForm::RZPropertyListForm(std::shared_ptr<const RZDataToFileValueTransformer> mediaFileTransformer)
    : m_mediaFileTransformer(std::move(mediaFileTransformer))
{
}

std::shared_ptr<const ns::ValueTransformer> RZPropertyListForm::valueTransformerForName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    // The media file transformer belongs to this instance and is not looked up by name in the
    // shared registry. If it is null, the callers treat the attribute as having no transformer and
    // pass its value on unchanged.
    if (name == RZDataToFileValueTransformer::kName)
        return m_mediaFileTransformer;
    return ns::ValueTransformer::valueTransformerForName(name);
}

// Related objects come back through here, so a facet reached through a generic relationship still
// gets the facet layout. Visited objects are not tracked: the model must not mark both directions
// of a relationship for copying between generic entities, or the recursion would not end.
QVariantMap RZPropertyListForm::propertyList(const RZManagedObject &object, bool includeContent) const
{
    if (const auto *note = dynamic_cast<const RZNote *>(&object))
        return notePropertyList(*note, includeContent);
    if (const auto *facet = dynamic_cast<const RZNoteFacet *>(&object))
        return noteFacetPropertyList(*facet, includeContent);
    return genericPropertyList(object, includeContent);
}

QVariantMap RZPropertyListForm::genericPropertyList(const RZManagedObject &object, bool includeContent) const
{
    QVariantMap list { { kPropertyListVersionKey, kPropertyListVersion } };
    for (const ns::PropertyDescription *property :
        propertyDescriptionsForInclusionInPropertyList(*object.entity(), includeContent)) {
        const QVariant value = propertyListForPropertyDescription(object, *property, includeContent);
        // An unset attribute or an empty to-one relationship leaves no key at all, and the readers
        // then leave that property alone. An empty to-many relationship is different: it is
        // written as an empty array.
        if (value.isValid())
            list.insert(property->name(), value);
    }
    return list;
}

// The layout is fixed: apart from its facets and tags, the slideshow flag is the one note value
// written, and it is written whether or not content is included.
QVariantMap RZPropertyListForm::notePropertyList(const RZNote &note, bool includeContent) const
{
    QVariantList facets;
    qint64 orderIndex = 0;
    for (const RZNoteFacet *facet : note.noteFacets()) {
        QVariantMap facetList = noteFacetPropertyList(*facet, includeContent);
        // The position is stored as 0, 1, 2 and so on, replacing any orderIndex the facet list may
        // hold. noteFromPropertyList sorts by this number, so the order survives even if the array
        // is rearranged.
        facetList.insert(kOrderIndex, orderIndex++);
        facets.append(facetList);
    }
    QVariantList tags;
    for (const RZTag *tag : note.tags())
        tags.append(genericPropertyList(*tag, includeContent));
    return { { kPropertyListVersionKey, kPropertyListVersion }, { kAppearsInSlideshows, note.appearsInSlideshows() },
        { kNoteFacets, facets }, { kTags, tags } };
}

// Goes through fixed keys instead of the entity's properties, but each value still passes the
// model's copy and template flags in propertyListForPropertyDescription. Keys that the entity does
// not define are skipped.
QVariantMap RZPropertyListForm::noteFacetPropertyList(const RZNoteFacet &facet, bool includeContent) const
{
    QVariantMap list { { kPropertyListVersionKey, kPropertyListVersion } };
    const QString role = facet.role();
    // A facet without a role writes no role key. A new facet read from such a list has no role,
    // whereas an existing facet that the list is applied to keeps its own.
    if (!role.isEmpty()) {
        list.insert(kNoteFacetRole,
            QVariantMap { { kLowercaseTitle, QLocale().toLower(role) }, { kTitle, role },
                { kPropertyListVersionKey, kPropertyListVersion } });
    }
    const ns::EntityDescription &entity = *facet.entity();
    QVariantMap scalableText;
    for (const QString &key : scalableTextKeys()) {
        if (const ns::PropertyDescription *property = entity.propertyNamed(key)) {
            const QVariant value = propertyListForPropertyDescription(facet, *property, includeContent);
            if (value.isValid())
                scalableText.insert(key, value);
        }
    }
    // Inserted even when empty. applyFacetPropertyList takes the presence of this key as the sign
    // to overwrite the text's formatting.
    list.insert(kScalableText, scalableText);
    for (const QString &key : furtherFacetKeys()) {
        if (const ns::PropertyDescription *property = entity.propertyNamed(key)) {
            const QVariant value = propertyListForPropertyDescription(facet, *property, includeContent);
            if (value.isValid())
                list.insert(key, value);
        }
    }
    return list;
}

QList<const ns::PropertyDescription *> RZPropertyListForm::propertyDescriptionsForInclusionInPropertyList(
    const ns::EntityDescription &entity, bool includeContent)
{
    QList<const ns::PropertyDescription *> included;
    for (const ns::PropertyDescription *property : entity.properties()) {
        if (rz::includeInPropertyListWithContent(*property, includeContent))
            included.append(property);
    }
    return included;
}

QVariant RZPropertyListForm::propertyListForPropertyDescription(
    const RZManagedObject &object, const ns::PropertyDescription &property, bool includeContent) const
{
    // noteFacetPropertyList calls this directly with fixed keys, without the filtering that
    // genericPropertyList gets beforehand, so the flags have to be tested here too.
    if (!rz::includeInPropertyListWithContent(property, includeContent))
        return {};
    if (const auto *relationship = dynamic_cast<const ns::RelationshipDescription *>(&property))
        return propertyListForRelationshipDescription(object, *relationship, includeContent);
    // Whatever is not a relationship is taken to be an attribute. A further kind of property
    // description would need its own branch before this unchecked cast.
    return propertyListForAttributeDescription(
        object, static_cast<const ns::AttributeDescription &>(property), includeContent);
}

QVariant RZPropertyListForm::propertyListForRelationshipDescription(
    const RZManagedObject &object, const ns::RelationshipDescription &relationship, bool includeContent) const
{
    // The result is an array even when there are no related objects, in contrast to the to-one
    // case, which gives an invalid value.
    if (relationship.isToMany()) {
        QVariantList lists;
        for (const RZManagedObject *related : orderedRelatedObjects(object, relationship))
            lists.append(propertyList(*related, includeContent));
        return lists;
    }
    const RZManagedObject *related = managedObject(object.objectForKey(relationship.name()));
    return related ? QVariant(propertyList(*related, includeContent)) : QVariant();
}

QVariant RZPropertyListForm::propertyListForAttributeDescription(
    const RZManagedObject &object, const ns::AttributeDescription &attribute, bool includeContent) const
{
    // The caller has already applied the content flag; an attribute's value has no nested parts
    // that would need it again.
    Q_UNUSED(includeContent);
    const QVariant value = object.valueForKey(attribute.name());
    if (!value.isValid())
        return {};
    const auto transformer = valueTransformerForName(rz::valueTransformerNameForCopy(attribute));
    // The value leaves in its transformed form, and setValueForAttributeDescription picks the same
    // transformer to reverse it. Changing the choice on one side alone would break the round trip.
    return transformer ? transformer->transformedValue(value) : value;
}

RZManagedObject *RZPropertyListForm::managedObjectFromPropertyList(
    const QString &entityName, const QVariantMap &list, ns::ManagedObjectContext *context) const
{
    if (!context)
        return nullptr;
    // No store for tags is given here. A list in the fixed layout therefore yields a note without
    // tags, while one for the generic reader has its tags placed in the note's own saving store.
    if (entityName == kNoteEntity)
        return noteFromPropertyList(list, context, nullptr);
    if (entityName == kNoteFacetEntity)
        return noteFacetFromPropertyList(list, context);
    return genericManagedObjectFromPropertyList(entityName, list, context);
}

// Tries the cache, then a fetch, and creates an object last. An object that is found is returned
// as it stands: the rest of the list is not applied to it.
RZManagedObject *RZPropertyListForm::managedObjectFromPropertyList(const QString &entityName, const QVariantMap &list,
    const QString &uniqueAttributeName, ns::ManagedObjectContext *context) const
{
    if (!context)
        return nullptr;
    // Without an attribute name, or without a value for it in the list, there is nothing to search
    // by and a new object is made.
    const QVariant value = uniqueAttributeName.isEmpty() ? QVariant() : list.value(uniqueAttributeName);
    if (value.isValid()) {
        if (RZManagedObject *cached
            = RZExistingObjectCache::existingObjectForUniqueAttribute(entityName, uniqueAttributeName, value, context))
            return cached;
        ns::FetchRequest request(entityName);
        ns::Error error;
        // The name and value are passed as arguments, so quotes or operators inside them are not
        // parsed as part of the format.
        request.setPredicate(
            ns::Predicate::predicateWithFormat(QStringLiteral("%K == %@"), { uniqueAttributeName, value }, &error));
        request.setFetchLimit(1);
        // A predicate that cannot be built or a fetch that fails is logged and then treated as no
        // match, so reading goes on with a new object.
        const QList<ns::ManagedObject *> found
            = error ? QList<ns::ManagedObject *>() : context->executeFetchRequest(request, &error);
        if (error)
            qCWarning(lcModel) << "RZPropertyListForm: looking up an existing" << entityName
                               << "failed:" << error.debugDescription();
        if (RZManagedObject *existing = found.isEmpty() ? nullptr : managedObject(found.first())) {
            // Further lists with the same value, such as many elements naming one object, can then
            // be answered without another fetch.
            RZExistingObjectCache::setExistingObject(existing, uniqueAttributeName);
            return existing;
        }
    }
    return managedObjectFromPropertyList(entityName, list, context);
}

RZManagedObject *RZPropertyListForm::genericManagedObjectFromPropertyList(
    const QString &entityName, const QVariantMap &list, ns::ManagedObjectContext *context) const
{
    ns::ManagedObject *inserted = context->insertNewObjectForEntityForName(entityName);
    RZManagedObject *object = managedObject(inserted);
    if (!object) {
        // An object of the wrong class is already registered with the context, so it has to be
        // deleted or the next save would include it.
        if (inserted)
            context->deleteObject(inserted);
        qCWarning(lcModel) << "RZPropertyListForm: no library object of entity" << entityName << "could be made";
        return nullptr;
    }
    const ns::EntityDescription &entity = *object->entity();
    for (auto entry = list.cbegin(); entry != list.cend(); ++entry) {
        const ns::PropertyDescription *property = entity.propertyNamed(entry.key());
        // Unknown keys are ignored, which lets lists carry sections the entity does not define.
        // The version key is skipped even if the entity has a property of that name.
        if (entry.key() == kPropertyListVersionKey || !property || !readsProperty(*property))
            continue;
        if (const auto *relationship = dynamic_cast<const ns::RelationshipDescription *>(property))
            setValueForRelationshipDescription(*object, *relationship, entry.value());
        else
            setValueForAttributeDescription(
                *object, static_cast<const ns::AttributeDescription &>(*property), entry.value());
    }
    return object;
}

RZNote *RZPropertyListForm::noteFromPropertyList(
    const QVariantMap &list, ns::ManagedObjectContext *context, ns::PersistentStore *storeForTags) const
{
    if (!context)
        return nullptr;
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = context->persistentStoreCoordinator();
    // The entity is resolved before anything is inserted: confining the list needs its
    // description, and a context without a coordinator or note entity leaves nothing to undo.
    const ns::EntityDescription *noteEntity
        = coordinator ? coordinator->managedObjectModel().entityNamed(kNoteEntity) : nullptr;
    if (!noteEntity) {
        qCWarning(lcModel) << "RZPropertyListForm: no note could be made";
        return nullptr;
    }
    // Confining comes before the version check so that both readers below work from the reduced
    // list.
    const QVariantMap confined = confinedToTheNote(list, *noteEntity).toMap();
    if (!isPropertyListVersion1(confined)) {
        // The generic reader would make a new tag per element.
        QVariantMap withoutTags = confined;
        withoutTags.remove(kTags);
        auto *note = dynamic_cast<RZNote *>(genericManagedObjectFromPropertyList(kNoteEntity, withoutTags, context));
        if (note) {
            // Tags are added once the note exists, since the fallback store is asked of the note
            // itself.
            addTagsFromPropertyList(
                *note, confined.value(kTags), context, storeForTags ? storeForTags : note->persistentStoreForSaving());
            note->updateFacetPermutations();
        }
        return note;
    }
    auto *note = context->insertNewObject<RZNote>(kNoteEntity);
    if (!note) {
        qCWarning(lcModel) << "RZPropertyListForm: no note could be made";
        return nullptr;
    }
    note->setAppearsInSlideshows(confined.value(kAppearsInSlideshows).toBool());

    QVariantList facetLists;
    // Elements that are not dictionaries are dropped before sorting, so they neither take a place
    // in the order nor produce blank facets.
    for (const QVariant &element : confined.value(kNoteFacets).toList()) {
        if (isDictionary(element))
            facetLists.append(element);
    }
    // A missing index counts as 0, and equal indexes keep their array order. Facets A with 1, B
    // with none and C with 0 come out as B, C, A.
    std::stable_sort(facetLists.begin(), facetLists.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap().value(kOrderIndex).toLongLong() < b.toMap().value(kOrderIndex).toLongLong();
    });
    QList<RZNoteFacet *> facets;
    for (const QVariant &facetList : facetLists) {
        if (RZNoteFacet *facet = noteFacetFromPropertyList(facetList.toMap(), context))
            facets.append(facet);
    }
    note->setNoteFacets(facets);

    // Without a store the tag lists are left unread in this layout; there is no fallback to the
    // note's saving store as above.
    if (storeForTags)
        addTagsFromPropertyList(*note, confined.value(kTags), context, storeForTags);
    // Called after the facets are set, as in the generic branch, so that the permutations are
    // worked out from the finished set.
    note->updateFacetPermutations();
    return note;
}

// Just the label of an element is used. An element that is no dictionary yields a null label, and
// nothing is added when no tag comes back.
void RZPropertyListForm::addTagsFromPropertyList(
    RZNote &note, const QVariant &tagLists, ns::ManagedObjectContext *context, ns::PersistentStore *store)
{
    for (const QVariant &element : tagLists.toList()) {
        if (RZTag *tag = RZTag::tagWithLabel(stringOrNull(element.toMap().value(kLabel)), context, store))
            note.addTagsObject(tag);
    }
}

RZNoteFacet *RZPropertyListForm::noteFacetFromPropertyList(
    const QVariantMap &list, ns::ManagedObjectContext *context) const
{
    if (!context)
        return nullptr;
    // Lists of another version go by the entity's own property names, so their alignment or text
    // is expected at the top level, not under scalableText.
    if (!isPropertyListVersion1(list))
        return dynamic_cast<RZNoteFacet *>(genericManagedObjectFromPropertyList(kNoteFacetEntity, list, context));
    auto *facet = context->insertNewObject<RZNoteFacet>(kNoteFacetEntity);
    if (!facet) {
        qCWarning(lcModel) << "RZPropertyListForm: no note facet could be made";
        return nullptr;
    }
    // All these setters run whether or not the key is present. A missing flag becomes false, a
    // missing number 0 and a missing string null, so defaults the model may give a new facet do
    // not remain.
    facet->setAppearsInSlideshows(list.value(kAppearsInSlideshows).toBool());
    facet->setCanBePrompt(list.value(kCanBePrompt).toBool());
    facet->setIsFactual(list.value(kIsFactual).toBool());
    facet->setBackgroundColor(colorFromText(list.value(kBackgroundColor)));
    facet->setRole(roleFromPropertyList(list.value(kNoteFacetRole)));

    const QVariantMap scalableText = list.value(kScalableText).toMap();
    facet->setAlignment(int16Value(scalableText.value(kAlignment)));
    facet->setScale(int16Value(scalableText.value(kScale)));
    facet->setTextColor(colorFromText(scalableText.value(kTextColor)));
    facet->setFontFamily(stringOrNull(scalableText.value(kFontFamily)));
    facet->setPlainString(stringOrNull(scalableText.value(kPlainString)));
    facet->setHtmlString(stringOrNull(scalableText.value(kHtmlString)));

    for (const QString &key : mediaFileKeys()) {
        const QVariant mediaList = list.value(key);
        if (!isDictionary(mediaList))
            continue;
        // Reads straight through the generic reader, without a search for an existing object, so
        // two keys holding equal media lists produce two media objects.
        RZManagedObject *media = genericManagedObjectFromPropertyList(kMediaFileEntity, mediaList.toMap(), context);
        facet->setValue(ns::variantFromObject(media), key);
    }
    return facet;
}

void RZPropertyListForm::setValueForAttributeDescription(
    RZManagedObject &object, const ns::AttributeDescription &attribute, const QVariant &value) const
{
    QVariant transformed = value;
    const auto transformer = valueTransformerForName(rz::valueTransformerNameForCopy(attribute));
    // An invalid value skips both the transformer and the type check below, and reaches setValue
    // as it is.
    if (transformer && value.isValid()) {
        // If the transformer cannot reverse, the untransformed value carries on and is stored only
        // if the attribute accepts its type.
        if (transformer->allowsReverseTransformation())
            transformed = transformer->reverseTransformedValue(value);
        else
            qCWarning(lcModel) << "RZPropertyListForm: the transformer of" << attribute.name() << "does not reverse";
    }
    // A list from outside may hold anything; a value the attribute cannot hold would only
    // make the next save fail.
    if (transformed.isValid() && !attribute.accepts(attribute.coerced(transformed))) {
        qCWarning(lcModel) << "RZPropertyListForm: ignored a value of the wrong type for" << attribute.name();
        // The attribute keeps the value it had, and reading goes on with the other entries.
        return;
    }
    object.setValue(transformed, attribute.name());
}

void RZPropertyListForm::setValueForRelationshipDescription(
    RZManagedObject &object, const ns::RelationshipDescription &relationship, const QVariant &value) const
{
    const ns::EntityDescription *destination = relationship.destinationEntity();
    // The qualified name calls the base class's method directly, whatever RZManagedObject declares
    // under the same name.
    ns::ManagedObjectContext *context = object.ns::ManagedObject::managedObjectContext();
    if (!destination || !context)
        return;
    const QString uniqueAttribute = rz::uniqueAttributeForCopy(relationship);
    // The members are replaced as a whole, not merged. Elements that are not dictionaries are
    // skipped, so an empty array, or a value that is no array, leaves the relationship empty.
    if (relationship.isToMany()) {
        QList<ns::ManagedObject *> related;
        for (const QVariant &element : value.toList()) {
            if (!isDictionary(element))
                continue;
            if (RZManagedObject *member
                = managedObjectFromPropertyList(destination->name(), element.toMap(), uniqueAttribute, context))
                related.append(member);
        }
        object.setObjectsForKey(related, relationship.name());
        return;
    }
    // Unlike the to-many case, an unsuitable value leaves the present related object in place.
    if (!isDictionary(value)) {
        qCWarning(lcModel) << "RZPropertyListForm: the list for" << relationship.name() << "is not a dictionary";
        return;
    }
    object.setValue(ns::variantFromObject(
                        managedObjectFromPropertyList(destination->name(), value.toMap(), uniqueAttribute, context)),
        relationship.name());
}

void RZPropertyListForm::recursivelySetAttributesWithPropertyList(
    RZManagedObject &object, const QVariantMap &list) const
{
    const ns::EntityDescription &entity = *object.entity();
    // Confining once here is enough, because confinedToTheNote has already gone through the nested
    // lists that applyPropertyList will visit. Entities outside the table keep all their
    // relationships.
    if (relationshipsWithinANote().contains(entity.name()))
        applyPropertyList(object, confinedToTheNote(list, entity).toMap());
    else
        applyPropertyList(object, list);
}

// Changes the objects already present where the generic reader would create new ones. Properties
// the list does not name are left alone, apart from the text formatting handled in
// applyFacetPropertyList.
void RZPropertyListForm::applyPropertyList(RZManagedObject &object, const QVariantMap &list) const
{
    const ns::EntityDescription &entity = *object.entity();
    for (auto entry = list.cbegin(); entry != list.cend(); ++entry) {
        const ns::PropertyDescription *property = entity.propertyNamed(entry.key());
        if (entry.key() == kPropertyListVersionKey || !property || !readsProperty(*property))
            continue;
        const auto *relationship = dynamic_cast<const ns::RelationshipDescription *>(property);
        if (!relationship) {
            setValueForAttributeDescription(
                object, static_cast<const ns::AttributeDescription &>(*property), entry.value());
        } else if (relationship->isToMany()) {
            // Changing a shared member would alter it for every other object that holds it, so
            // these lists are passed over.
            if (relatesToSharedObjects(*relationship))
                continue;
            // Pairing goes by position and stops at the shorter side: with three lists and two
            // objects the third list is ignored, and with one list the second object stays as it
            // is. The lists are taken in array order; orderIndex is not consulted.
            const QList<RZManagedObject *> related = orderedRelatedObjects(object, *relationship);
            const QVariantList elements = entry.value().toList();
            for (qsizetype i = 0; i < elements.size() && i < related.size(); ++i) {
                if (isDictionary(elements[i]))
                    applyPropertyList(*related[i], elements[i].toMap());
            }
        } else if (!rz::uniqueAttributeForCopy(*relationship).isEmpty()) {
            // An object identified by a unique attribute may serve others too. The relationship is
            // pointed at the matching or newly made object instead of overwriting the current one.
            setValueForRelationshipDescription(object, *relationship, entry.value());
        } else if (RZManagedObject *related = managedObject(object.objectForKey(relationship->name()))) {
            if (isDictionary(entry.value()))
                applyPropertyList(*related, entry.value().toMap());
        }
    }
    // Runs after the loop, so values in the nested text section win over flat keys of the same
    // name.
    if (auto *facet = dynamic_cast<RZNoteFacet *>(&object))
        applyFacetPropertyList(*facet, list);
}

void RZPropertyListForm::applyFacetPropertyList(RZNoteFacet &facet, const QVariantMap &list) const
{
    // Presence of the key decides: without it the role stays, while a role section holding no
    // usable title clears it.
    if (list.contains(kNoteFacetRole))
        facet.setRole(roleFromPropertyList(list.value(kNoteFacetRole)));
    if (!list.contains(kScalableText))
        return;
    const QVariantMap scalableText = list.value(kScalableText).toMap();
    // Once the text section is present, these four are overwritten even if their keys are missing,
    // which gives 0, 0, whatever colour a missing value converts to and a null font family.
    facet.setAlignment(int16Value(scalableText.value(kAlignment)));
    facet.setScale(int16Value(scalableText.value(kScale)));
    facet.setTextColor(colorFromText(scalableText.value(kTextColor)));
    facet.setFontFamily(stringOrNull(scalableText.value(kFontFamily)));
    // The text itself is replaced only if the list names it. A list made without content can lack
    // these keys, and applying it then restyles the facet and keeps its words.
    if (scalableText.contains(kHtmlString))
        facet.setHtmlString(stringOrNull(scalableText.value(kHtmlString)));
    if (scalableText.contains(kPlainString))
        facet.setPlainString(stringOrNull(scalableText.value(kPlainString)));
}
