/*
 * Tells whether a managed object is still usable and whether a context holds unsaved changes that
 * bear on searches or counts, and gives the process an empty copied-media folder. The two queries
 * only read the context and keep nothing.
 */
#include "store/cases/RZCasesControllerSupport.h"

#include "model/RZCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PrivateFiles.h"
#include "store/cases/RZCasesController.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <mutex>

namespace browse
{

bool isGone(const ns::ManagedObject *object)
{
    // A deleted object can still have its context until the save, so neither test covers the
    // other.
    return !object->managedObjectContext() || object->isDeleted();
}

bool hasUnsavedChanges(const ns::ManagedObjectContext &context, UnsavedChanges kind)
{
    if (!context.hasChanges())
        return false;
    // The casts go by C++ class, so stacks and smart cases pass as RZCase.
    const auto bears = [kind](const ns::ManagedObject *object) {
        return dynamic_cast<const RZNote *>(object) || dynamic_cast<const RZNoteFacet *>(object)
            || dynamic_cast<const RZFacetPermutation *>(object) || dynamic_cast<const RZTag *>(object)
            || (kind == UnsavedChanges::OfNotesOrCases && dynamic_cast<const RZCase *>(object));
    };
    for (const QList<ns::ManagedObject *> &changed :
        { context.insertedObjects(), context.updatedObjects(), context.deletedObjects() }) {
        if (std::any_of(changed.cbegin(), changed.cend(), bears))
            return true;
    }
    return false;
}

void emptyCopiedMediaFolderOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString folder = RZCasesController::cacheDirectory();
        if (folder.isEmpty())
            return;
        // A folder of a unique name each time, so that one left over by a run whose removal
        // did not finish never stands in the way.
        const QString name = QFileInfo(folder).fileName();
        // One rename takes all the old files out of the way, so the empty folder is ready before
        // the slow removal starts.
        QDir().rename(
            folder, QStringLiteral("%1.old-%2").arg(folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        ns::makePrivateFolder(folder);
        const QString parent = QFileInfo(folder).path();
        ns::DispatchQueue::global()->async([parent, name] {
            const QDir parentDir(parent);
            // For a folder named CopiedMedia the pattern is CopiedMedia.old*, which takes in the
            // folder just renamed and those of earlier runs.
            for (const QString &old :
                parentDir.entryList({ name + QStringLiteral(".old*") }, QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(parentDir.filePath(old)).removeRecursively();
        });
    });
}

} // namespace browse
