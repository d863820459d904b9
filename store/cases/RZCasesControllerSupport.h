#pragma once

namespace ns
{
class ManagedObject;
class ManagedObjectContext;
} // namespace ns

// Shared by the parts of the cases controller.
namespace browse
{

// Deleted, even before the deletion is saved, or no longer in a context.
bool isGone(const ns::ManagedObject *object);

// What the stores do not see yet of what a search or a count reads: unsaved notes, their
// facets, prompts and tags, and, with `casesToo`, cases, whose predicates and members a count
// reads. Other unsaved changes (a setting, say) leave what the stores answer as it is.
enum class UnsavedChanges { OfNotes, OfNotesOrCases };
bool hasUnsavedChanges(const ns::ManagedObjectContext &context, UnsavedChanges kind);

// Empties the copied-media folder of an earlier run, the first time it is called in the
// process; the old files are removed in the background.
void emptyCopiedMediaFolderOnce();

} // namespace browse
