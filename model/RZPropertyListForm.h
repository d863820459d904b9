#pragma once

#include "model/RZDataToFileValueTransformer.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

namespace ns
{
class AttributeDescription;
class EntityDescription;
class ManagedObjectContext;
class PersistentStore;
class PropertyDescription;
class RelationshipDescription;
class ValueTransformer;
} // namespace ns
class RZManagedObject;
class RZNote;
class RZNoteFacet;

// Notes and other library objects as property lists, version 1: written for copies, pastes,
// templates and archives, read back into a context, or applied onto existing objects.
//
// What goes into a list is steered by the data model's flags (see
// RZPropertyDescriptionExtensions.h); notes and facets have forms of their own. Attribute
// values pass through value transformers by name. The transformer for media data is not
// taken from the registry: each flow gives the form its own RZDataToFileValueTransformer,
// and without one media data stay in the list as bytes.
//
// A form holds no state besides that transformer. It works on the queue of the context that
// holds the objects.
class RZPropertyListForm
{
public:
    static constexpr qint64 kPropertyListVersion = 1;
    static inline const QString kPropertyListVersionKey = QStringLiteral("propertyListVersion");

    RZPropertyListForm();
    explicit RZPropertyListForm(std::shared_ptr<const RZDataToFileValueTransformer> mediaFileTransformer);

    // The transformer a copy uses for `name`: this form's media-file transformer for its
    // name, any other from the registry; null when there is none (values pass unchanged).
    std::shared_ptr<const ns::ValueTransformer> valueTransformerForName(const QString &name) const;

    // Writing. propertyList() picks the note, facet or generic form by the object's class.
    QVariantMap propertyList(const RZManagedObject &object, bool includeContent) const;
    QVariantMap genericPropertyList(const RZManagedObject &object, bool includeContent) const;
    QVariantMap notePropertyList(const RZNote &note, bool includeContent) const;
    QVariantMap noteFacetPropertyList(const RZNoteFacet &facet, bool includeContent) const;

    static QList<const ns::PropertyDescription *> propertyDescriptionsForInclusionInPropertyList(
        const ns::EntityDescription &entity, bool includeContent);
    // Nil when the property is not included or has no value.
    QVariant propertyListForPropertyDescription(
        const RZManagedObject &object, const ns::PropertyDescription &property, bool includeContent) const;
    QVariant propertyListForRelationshipDescription(
        const RZManagedObject &object, const ns::RelationshipDescription &relationship, bool includeContent) const;
    QVariant propertyListForAttributeDescription(
        const RZManagedObject &object, const ns::AttributeDescription &attribute, bool includeContent) const;

    // Reading. A new object of the entity made from the list, inserted into the context
    // (notes and facets by their own forms); null without a context.
    RZManagedObject *managedObjectFromPropertyList(
        const QString &entityName, const QVariantMap &list, ns::ManagedObjectContext *context) const;
    // An existing object with the list's value of `uniqueAttributeName` (none: always new),
    // found through RZExistingObjectCache or a fetch, or else a new one.
    RZManagedObject *managedObjectFromPropertyList(const QString &entityName, const QVariantMap &list,
        const QString &uniqueAttributeName, ns::ManagedObjectContext *context) const;
    // Tags are found or made by label, one tag per label and store. A list of version 1
    // restores them only into a given store; a list of another version into the given store,
    // or else into the store the note lives in. Whatever the list's version, it brings the
    // note with its facets, their media and its tags and nothing else it names (a stack,
    // another note, prompts, study events): lists come from the clipboard and from archives.
    RZNote *noteFromPropertyList(
        const QVariantMap &list, ns::ManagedObjectContext *context, ns::PersistentStore *storeForTags) const;
    RZNoteFacet *noteFacetFromPropertyList(const QVariantMap &list, ns::ManagedObjectContext *context) const;

    void setValueForAttributeDescription(
        RZManagedObject &object, const ns::AttributeDescription &attribute, const QVariant &value) const;
    void setValueForRelationshipDescription(
        RZManagedObject &object, const ns::RelationshipDescription &relationship, const QVariant &value) const;

    // Lays the list onto the object and its related objects, position by position, inserting
    // and deleting nothing. Objects shared through many-to-many relationships (tags) are left
    // alone: applying onto them would change them for every other object that holds them. Laid
    // onto a note or a facet, the list reaches no further than the note's own facets and
    // their media: never its stack, prompts or study events.
    void recursivelySetAttributesWithPropertyList(RZManagedObject &object, const QVariantMap &list) const;

private:
    void applyPropertyList(RZManagedObject &object, const QVariantMap &list) const;
    RZManagedObject *genericManagedObjectFromPropertyList(
        const QString &entityName, const QVariantMap &list, ns::ManagedObjectContext *context) const;
    void applyFacetPropertyList(RZNoteFacet &facet, const QVariantMap &list) const;
    static void addTagsFromPropertyList(
        RZNote &note, const QVariant &tagLists, ns::ManagedObjectContext *context, ns::PersistentStore *store);

    std::shared_ptr<const RZDataToFileValueTransformer> m_mediaFileTransformer;
};
