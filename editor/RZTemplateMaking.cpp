/*
 * Makes note templates out of a note's layout and overwrites existing ones with it. Both ways get
 * the layout from layoutOf(), so a new and a modified template hold the same kind of property
 * list. A new template also gets a title, the user-created mark and a place in the order, which
 * modifying leaves alone.
 */
#include "editor/RZTemplateMaking.h"

#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "model/RZPropertyListForm.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"

namespace
{

ns::ManagedObjectContext *objectContextOf(const RZManagedObject *object)
{
    return object ? object->ns::ManagedObject::managedObjectContext() : nullptr;
}

QVariantMap layoutOf(const RZNote &note)
{
    return RZPropertyListForm().propertyList(note, false);
}

} // namespace

namespace RZTemplateMaking
{

QString templateTitle(const QString &typed)
{
    const QString title = typed.trimmed();
    return title.isEmpty() ? RZLocalizedString(QStringLiteral("Untitled Template")) : title;
}

RZNoteTemplate *insertTemplateFromNote(RZNote *note, const QString &title)
{
    ns::ManagedObjectContext *context = objectContextOf(note);
    // A null note ends here as well, because objectContextOf() gives null for it.
    if (!context)
        return nullptr;
    // The list and the count are taken before the insertion, so that the new template isn't among
    // those it is placed after.
    const QList<RZNoteTemplate *> existing = RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context);
    const qint64 count = RZNoteTemplate::countOfNoteTemplatesInManagedObjectContext(context);
    auto *noteTemplate = context->insertNewObject<RZNoteTemplate>(QStringLiteral("RZNoteTemplate"));
    noteTemplate->setTitle(title);
    noteTemplate->setUserCreated(true);
    noteTemplate->setPropertyList(layoutOf(*note));
    RZManagedObject::setOrderPriorityOfObjects(QList<RZNoteTemplate *> { noteTemplate }, count, existing);
    return noteTemplate;
}

void modifyTemplateWithNote(RZNoteTemplate *noteTemplate, const RZNote *note)
{
    // With either pointer null, nothing is changed.
    if (noteTemplate && note)
        noteTemplate->setPropertyList(layoutOf(*note));
}

} // namespace RZTemplateMaking
