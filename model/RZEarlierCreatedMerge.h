#pragma once

class RZManagedObject;

namespace rz
{

// Folds two duplicates of an entity with a creationDate: the one created first survives (the
// first one when the dates are equal or either is missing), the other is deleted from its
// context.
RZManagedObject *keepEarlierCreatedObject(RZManagedObject *first, RZManagedObject *second);

} // namespace rz
