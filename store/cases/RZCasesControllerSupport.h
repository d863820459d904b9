#pragma once

namespace ns
{
class ManagedObject;
} // namespace ns

// Shared by the parts of the cases controller.
namespace browse
{

// Deleted, even before the deletion is saved, or no longer in a context.
bool isGone(const ns::ManagedObject *object);

// Empties the copied-media folder of an earlier run, the first time it is called in the
// process; the old files are removed in the background.
void emptyCopiedMediaFolderOnce();

} // namespace browse
