#pragma once

#include <QHash>
#include <QString>

#include <vector>

// The global identifier of every record by the root entity of its tree and its row, for a
// reader that looks one up for every link it carries (a join, a baseline). A library's worth
// is held at once, so it is held compactly: the identifiers' bytes in one buffer, and for each
// root its rows in order with where each one's identifier begins, searched by halving.
class QLNRowIdentifiers
{
public:
    // Rows of one root are added in ascending order.
    void append(const QString &root, qint64 row, const QString &globalIdentifier);
    // Empty when the row has no record.
    QString globalIdentifier(const QString &root, qint64 row) const;
    qsizetype size() const { return m_count; }

private:
    struct Row {
        qint64 row = 0;
        qsizetype offset = 0;
    };
    QHash<QString, std::vector<Row>> m_rows;
    // Each identifier as its length in bytes and then its UTF-8, which may hold any character.
    std::vector<char> m_bytes;
    qsizetype m_count = 0;
};
