#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The roles a facet can take: those the library's facets use, and the one it has.
namespace RZFacetRoles
{

// The library's roles plus the selected one when it is missing, sorted without regard to case.
QStringList rolesWithSelectedRole(const QStringList &libraryRoles, const QString &selectedRole);
// A typed name without the white space around it; none when nothing is left.
std::optional<QString> newRoleName(const QString &typed);

} // namespace RZFacetRoles
