/*
 * Builds the sorted list of roles to offer and tidies a typed role name.
 */
#include "editor/RZFacetRoles.h"

#include <algorithm>

namespace RZFacetRoles
{

QStringList rolesWithSelectedRole(const QStringList &libraryRoles, const QString &selectedRole)
{
    QStringList roles = libraryRoles;
    // The match is exact, so "Host" and "host" both stay in the list.
    if (!selectedRole.isEmpty() && !roles.contains(selectedRole))
        roles.append(selectedRole);
    // A stable sort keeps roles that differ only in case in their incoming order.
    std::stable_sort(roles.begin(), roles.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return roles;
}

std::optional<QString> newRoleName(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace RZFacetRoles
