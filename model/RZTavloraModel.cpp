/*
 * Loads the object model from the bundle and prepares the process to use it. The first successful
 * call reads the JSON file, registers the C++ classes for the entities and the helpers for stored
 * values, and keeps the model in a static; later calls return that same model. A mutex covers the
 * whole sequence, and a failure is logged, passed to the caller and not remembered.
 */
#include "model/RZTavloraModel.h"

#include "model/ModelLogging.h"
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZPropertyListValueTransformer.h"
#include "model/RZScheduleManager.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/Bundle.h"

#include <QDebug>
#include <mutex>

namespace
{

// Ties entity names to the C++ classes that objects are made of. The strings have to match the
// names in the model file, so a new concrete entity needs a line here as well as its entry there.
void registerEntityClasses()
{
    // RZCase is abstract: no object is ever made of it.
    ns::ManagedObject::registerClass<RZCollectionCase>(QStringLiteral("RZCollectionCase"));
    ns::ManagedObject::registerClass<RZManualCase>(QStringLiteral("RZManualCase"));
    ns::ManagedObject::registerClass<RZSmartCase>(QStringLiteral("RZSmartCase"));
    ns::ManagedObject::registerClass<RZNote>(QStringLiteral("RZNote"));
    ns::ManagedObject::registerClass<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    ns::ManagedObject::registerClass<RZMediaFile>(QStringLiteral("RZMediaFile"));
    ns::ManagedObject::registerClass<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
    ns::ManagedObject::registerClass<RZStudyEvent>(QStringLiteral("RZStudyEvent"));
    ns::ManagedObject::registerClass<RZTag>(QStringLiteral("RZTag"));
    ns::ManagedObject::registerClass<RZNoteTemplate>(QStringLiteral("RZNoteTemplate"));
    ns::ManagedObject::registerClass<RZScheduleManager>(QStringLiteral("RZScheduleManager"));
    ns::ManagedObject::registerClass<RZSlideshow>(QStringLiteral("RZSlideshow"));
    ns::ManagedObject::registerClass<RZSlideSetOccurrence>(QStringLiteral("RZSlideSetOccurrence"));
    ns::ManagedObject::registerClass<RZSlideSet>(QStringLiteral("RZSlideSet"));
    ns::ManagedObject::registerClass<RZSlide>(QStringLiteral("RZSlide"));
    ns::ManagedObject::registerClass<RZSlideFacetOccurrence>(QStringLiteral("RZSlideFacetOccurrence"));
    // Stacks store their schedulers and prompts their progress as keyed archives, which
    // are read and copied long before any code of the scheduler classes runs.
    RZStudyScheduler::registerArchivedClasses();
    // The stores look transformers up by the names the model gives, before any template is read.
    RZPropertyListValueTransformer::registerTransformer();
}

} // namespace

std::shared_ptr<const ns::ObjectModel> RZTavloraModel(ns::Error *error)
{
    // One lock covers checking, loading and registering, so threads that race on the first call
    // load the file once, and none gets the model before registration is done.
    static std::mutex mutex;
    static std::shared_ptr<const ns::ObjectModel> model;
    std::lock_guard<std::mutex> lock(mutex);
    // The caller's error is left untouched on this path.
    if (model)
        return model;

    const QString path = ns::Bundle::main().pathForResource(QStringLiteral("TavloraModel"), QStringLiteral("json"));
    if (path.isEmpty()) {
        const ns::Error missing = ns::Error::withDescription(
            ns::CocoaErrorDomain, ns::FileReadNoSuchFileError, QStringLiteral("The object model resource is missing."));
        qCWarning(lcModel).noquote() << missing.debugDescription();
        ns::setError(error, missing);
        return nullptr;
    }
    ns::Error loadError;
    std::shared_ptr<const ns::ObjectModel> loaded = ns::ObjectModel::modelFromFile(path, &loadError);
    if (!loaded) {
        qCWarning(lcModel).noquote() << "The object model cannot be read:" << loadError.debugDescription();
        ns::setError(error, loadError);
        return nullptr;
    }
    // Runs after a successful read, so a failed attempt registers nothing, and before the model is
    // kept, so that whoever receives it can create typed objects at once. Once the model is kept,
    // this point is not reached again.
    registerEntityClasses();
    // The static keeps its own share, so descriptions taken from the model stay valid after a
    // caller drops its pointer.
    model = std::move(loaded);
    return model;
}
