#include "editor/RZTemplateMaking.h"

#include "editor/EditorLogging.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "model/RZPropertyListForm.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

namespace
{

ns::ManagedObjectContext *contextOf(const RZManagedObject *object)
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
    ns::ManagedObjectContext *context = contextOf(note);
    if (!context)
        return nullptr;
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
    if (noteTemplate && note)
        noteTemplate->setPropertyList(layoutOf(*note));
}

} // namespace RZTemplateMaking

namespace
{

template <class T> T *existing(ns::ManagedObjectContext *context, const ns::ManagedObjectID &id)
{
    if (!context || id.isNull())
        return nullptr;
    ns::Error error;
    auto *object = dynamic_cast<T *>(context->existingObjectWithID(id, &error));
    return object && !object->isDeleted() ? object : nullptr;
}

} // namespace

RZCaseTemplateApplication::RZCaseTemplateApplication(
    RZLibrary *library, RZNoteTemplate *noteTemplate, const QList<RZNote *> &notes, const RZNote *skipped)
    : m_library(library)
    , m_save([library] { library->saveAndWait(); })
    , m_timers(ns::TimerSource::current())
{
    ns::ManagedObjectContext *context = library->managedObjectContext();
    QList<ns::ManagedObject *> objects;
    for (RZNote *note : notes)
        objects.append(note);
    if (noteTemplate)
        objects.append(noteTemplate);
    // Identifiers that the batch saves do not change, so that each batch finds its notes.
    ns::Error error;
    if (context && !context->obtainPermanentIDsForObjects(objects, &error))
        qCWarning(lcEditor) << "Notes of a case have no lasting identifiers:" << error.localizedDescription();
    for (const RZNote *note : notes)
        m_notes.append(note->objectID());
    if (noteTemplate)
        m_template = noteTemplate->objectID();
    if (skipped)
        m_skipped = skipped->objectID();
}

RZCaseTemplateApplication::~RZCaseTemplateApplication()
{
    if (m_pending)
        m_timers.cancel(m_pending);
    if (m_undoGroup)
        m_undoGroup->endUndoGrouping();
}

void RZCaseTemplateApplication::start(std::function<void()> finished)
{
    if (m_running)
        return;
    m_running = true;
    m_finished = std::move(finished);
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    if (context && context->undoManager()) {
        m_undoGroup = context->undoManager();
        m_undoGroup->beginUndoGrouping();
    }
    m_pending = m_timers.schedule(0, [this] {
        m_pending = 0;
        applyNextBatch();
    });
}

void RZCaseTemplateApplication::applyNextBatch()
{
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    auto *noteTemplate = existing<RZNoteTemplate>(context, m_template);
    if (!noteTemplate)
        m_next = m_notes.size();
    // The batch ends with the note whose position is a multiple of the save interval.
    bool saveDue = false;
    while (m_next < m_notes.size() && !saveDue) {
        const ns::ManagedObjectID &id = m_notes.at(m_next);
        if (id != m_skipped) {
            if (auto *note = existing<RZNote>(context, id))
                noteTemplate->applyToNote(note);
        }
        saveDue = m_next % kSaveInterval == 0;
        ++m_next;
    }
    if (saveDue)
        m_save();
    if (m_next < m_notes.size()) {
        m_pending = m_timers.schedule(0, [this] {
            m_pending = 0;
            applyNextBatch();
        });
        return;
    }
    finish();
}

void RZCaseTemplateApplication::finish()
{
    if (m_undoGroup) {
        m_undoGroup->endUndoGrouping();
        m_undoGroup = nullptr;
    }
    m_running = false;
    if (m_finished)
        m_finished();
}
