#include "platform/sync/QLNRowIdentifiers.h"

#include <algorithm>

void QLNRowIdentifiers::append(const QString &root, qint64 row, const QString &globalIdentifier)
{
    m_rows[root].push_back({ row, m_bytes.size() });
    m_bytes.append(globalIdentifier.toUtf8());
    m_bytes.append('\0');
    ++m_count;
}

QString QLNRowIdentifiers::globalIdentifier(const QString &root, qint64 row) const
{
    const auto rows = m_rows.constFind(root);
    if (rows == m_rows.cend())
        return {};
    const auto found = std::lower_bound(
        rows->cbegin(), rows->cend(), row, [](const Row &candidate, qint64 wanted) { return candidate.row < wanted; });
    if (found == rows->cend() || found->row != row)
        return {};
    return QString::fromUtf8(m_bytes.constData() + found->offset);
}
