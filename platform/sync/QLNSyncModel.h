#pragma once

#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/ManagedObject.h"

#include <QVariant>
#include <functional>

// How the engine carries each property. Attributes go as they are. Of the two sides of a
// relationship only one is carried, so that two machines cannot set the sides apart:
// the to-one side of a one-to-many pair (its to-many side follows), the order of an ordered
// to-many (its members come from their to-one side), and one side of a many-to-many pair
// (the one whose "Entity.name" sorts first).
enum class QLNPropertyRole {
    Attribute,
    ToOne,
    Order,
    Set,
    NotCarried,
};

QLNPropertyRole QLNRoleOfProperty(const ns::PropertyDescription *property);

// The carried value of a property of `object`: an attribute's stored form, a target's
// global identifier, or a list of them; `globalIdentifierOf` names each target (empty when
// it has none).
QVariant QLNCarriedValue(const ns::ManagedObject *object, const ns::PropertyDescription *property,
    const std::function<QString(const ns::ManagedObject *)> &globalIdentifierOf);
