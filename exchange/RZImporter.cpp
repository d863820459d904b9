#include "exchange/RZImporter.h"

#include "model/RZCase.h"
#include "model/RZManagedObjectContext.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QHash>

RZImporter::RZImporter() = default;

RZImporter::~RZImporter() = default;

ns::PersistentStore *RZImporter::importPersistentStore() const
{
    if (!m_importLibrary)
        return nullptr;
    return m_includeImportedCasesInSync ? m_importLibrary->syncedStore() : m_importLibrary->localStore();
}

void RZImporter::assignObjectToPersistentStore(RZManagedObject *object) const
{
    if (auto *aCase = dynamic_cast<RZCase *>(object))
        aCase->setIncludeInSync(m_includeImportedCasesInSync);
    if (m_includeImportedCasesInSync)
        object->assignRelatedObjectsToPersistentStore(importPersistentStore());
}

RZImporter::MediaKind RZImporter::importableMediaKind(const QString &fileName)
{
    static const QHash<QString, MediaKind> kinds {
        { QStringLiteral("tif"), MediaKind::Image },
        { QStringLiteral("tiff"), MediaKind::Image },
        { QStringLiteral("jpg"), MediaKind::Image },
        { QStringLiteral("jpeg"), MediaKind::Image },
        { QStringLiteral("png"), MediaKind::Image },
        { QStringLiteral("gif"), MediaKind::Image },
        { QStringLiteral("m4a"), MediaKind::Sound },
        { QStringLiteral("wav"), MediaKind::Sound },
        { QStringLiteral("aiff"), MediaKind::Sound },
        { QStringLiteral("mp3"), MediaKind::Sound },
        { QStringLiteral("aac"), MediaKind::Sound },
        { QStringLiteral("m4v"), MediaKind::Video },
        { QStringLiteral("mov"), MediaKind::Video },
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || fileName.indexOf(QLatin1Char('/'), dot) >= 0)
        return MediaKind::None;
    return kinds.value(fileName.mid(dot + 1).toLower(), MediaKind::None);
}

ns::Error RZImporter::cancelledError()
{
    return ns::Error::withDescription(
        ns::CocoaErrorDomain, RZUserCancelledErrorCode, RZLocalizedString(QStringLiteral("The import was cancelled.")));
}

std::unique_ptr<RZManagedObjectContext> RZImporter::makeImportContext() const
{
    auto context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setLibrary(m_importLibrary);
    context->setParentContext(m_importLibrary->managedObjectContext());
    context->setUndoManager(nullptr);
    return context;
}

void RZImporter::reportProgress(float fraction) const
{
    if (m_importProgressBlock)
        m_importProgressBlock(fraction);
}

float RZImporter::orderPriorityAfterRootUserCases(RZManagedObjectContext *context)
{
    const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(context);
    return roots.isEmpty() ? 1.0f : roots.last()->orderPriority() + 1.0f;
}
