#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

namespace ns
{
class ManagedObjectContext;
}
class RZNote;

// A note layout without content that new notes start from: the number of facets, their
// roles, text style, colours and flags, held as a note property list made without content.
//
// The built-in templates come from the bundle's "DefaultNoteTemplates" list and are brought
// up to date at every library load; their uniqueId is their untranslated title. The user
// makes further templates from notes.
class RZNoteTemplate : public RZManagedObject
{
public:
    // User default: the uniqueId of the template for notes of stacks that name none.
    static inline const QString kDefaultNoteTemplateUniqueIdentifierKey
        = QStringLiteral("RZDefaultNoteTemplateUniqueIdentifier");
    // The bundle's list of built-in templates and the string table of their titles.
    static inline const QString kDefaultNoteTemplatesResource = QStringLiteral("DefaultNoteTemplates");

    QString title() const;
    void setTitle(const QString &value);
    bool userCreated() const;
    void setUserCreated(bool value);
    float orderPriority() const;
    void setOrderPriority(float value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QVariant propertyList() const;
    void setPropertyList(const QVariant &value);

    // A user template's title; a built-in template's title through the string table.
    QString localizedTitle() const;
    void setLocalizedTitle(const QString &title);

    // Restyles the note's facets position by position from the template, then rebuilds the
    // note's prompts.
    void applyToNote(RZNote *note) const;

    // Creates the built-in templates that are missing, replaces the property list of those
    // whose list in the bundle changed and puts them in the bundle's order; an unchanged
    // template is not touched, user templates never are, and built-in templates the bundle
    // no longer lists stay. Without undo registration. Nothing for a null context.
    // A failed look-up of a built-in template stops with false and the error, so that no
    // template is made twice; a template the model cannot make is logged and ends the work.
    static bool makeDefaultTemplatesInManagedObjectContext(
        ns::ManagedObjectContext *context, ns::Error *error = nullptr);

    static QString defaultNoteTemplateIdentifier();
    // The template named by the user default, or "Question and Answer" when the default is
    // absent; null when that template does not exist.
    static RZNoteTemplate *defaultNoteTemplateInManagedObjectContext(ns::ManagedObjectContext *context);
    static qint64 countOfNoteTemplatesInManagedObjectContext(ns::ManagedObjectContext *context);
    // By order priority, then uniqueId.
    static QList<RZNoteTemplate *> allNoteTemplatesInManagedObjectContext(ns::ManagedObjectContext *context);
    static QList<RZNoteTemplate *> fetchUserCreatedTemplatesInManagedObjectContext(ns::ManagedObjectContext *context);
    static QList<RZNoteTemplate *> fetchBuiltInTemplatesInManagedObjectContext(ns::ManagedObjectContext *context);

    // Folds templates that share a uniqueId (as a merge of two libraries can leave them).
    static void performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context);
    // Keeps the template created first (the first one on equal or missing dates) and deletes
    // the other.
    static RZManagedObject *mergeObject(RZManagedObject *first, RZManagedObject *second);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
};
