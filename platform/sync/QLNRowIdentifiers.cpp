/*
 * Packs identifiers into one byte buffer, each behind its 4-byte length, and finds one again by a
 * binary search of its root's rows.
 */
#include "platform/sync/QLNRowIdentifiers.h"

#include <algorithm>
#include <cstring>

void QLNRowIdentifiers::append(const QString &root, qint64 row, const QString &globalIdentifier)
{
    const QByteArray bytes = globalIdentifier.toUtf8();
    const quint32 size = quint32(bytes.size());
    // The offset is taken before the bytes go in, so it points at the length: after "ab" at 0, the
    // next begins at 6.
    m_rows[root].push_back({ row, qsizetype(m_bytes.size()) });
    const char *sizeBytes = reinterpret_cast<const char *>(&size);
    m_bytes.insert(m_bytes.end(), sizeBytes, sizeBytes + sizeof size);
    m_bytes.insert(m_bytes.end(), bytes.cbegin(), bytes.cend());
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
    // Copied out because an offset can fall on any byte, aligned or not.
    quint32 size = 0;
    std::memcpy(&size, m_bytes.data() + found->offset, sizeof size);
    return QString::fromUtf8(m_bytes.data() + found->offset + sizeof size, size);
}
