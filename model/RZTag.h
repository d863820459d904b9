#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class RZNote;

namespace ns
{
class ManagedObjectContext;
class PersistentStore;
} // namespace ns

// A label on notes, one object per store and label.
class RZTag : public RZManagedObject
{
public:
    QString label() const;
    void setLabel(const QString &value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QList<RZNote *> notes() const;
    void setNotes(const QList<RZNote *> &objects);
    void addNotesObject(RZNote *object);
    void removeNotesObject(RZNote *object);

    // The tag of `store` whose label is exactly `label`, made there (with a permanent ID)
    // when the store has none. Null for a null context or an empty label; a failed fetch is
    // logged and answers null rather than making a second tag for the label. With a null
    // store every store is searched and a new tag goes where the context puts new objects.
    static RZTag *tagWithLabel(const QString &label, ns::ManagedObjectContext *context, ns::PersistentStore *store);
    // Makes sure the tag exists in both stores of a library: its local store first, then its
    // synced store, through the library's main context. (The library lives above the model,
    // so it is passed as what this needs of it.)
    static void makeTagsWithLabel(const QString &label, ns::ManagedObjectContext *mainContext,
        ns::PersistentStore *localStore, ns::PersistentStore *syncedStore);
    // Tags no note carries.
    static QList<RZTag *> unusedTagsInManagedObjectContext(ns::ManagedObjectContext *context);
    // The distinct labels of every tag of every store, sorted.
    static QStringList allTagLabelsInManagedObjectContext(ns::ManagedObjectContext *context);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
};
