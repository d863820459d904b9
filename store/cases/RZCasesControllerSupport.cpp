#include "store/cases/RZCasesControllerSupport.h"

#include "platform/coredata/ManagedObject.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PrivateFiles.h"
#include "store/cases/RZCasesController.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <mutex>

namespace browse
{

bool isGone(const ns::ManagedObject *object)
{
    return !object->managedObjectContext() || object->isDeleted();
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
        QDir().rename(
            folder, QStringLiteral("%1.old-%2").arg(folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        ns::makePrivateFolder(folder);
        const QString parent = QFileInfo(folder).path();
        ns::DispatchQueue::global()->async([parent, name] {
            const QDir parentDir(parent);
            for (const QString &old :
                parentDir.entryList({ name + QStringLiteral(".old*") }, QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(parentDir.filePath(old)).removeRecursively();
        });
    });
}

} // namespace browse
