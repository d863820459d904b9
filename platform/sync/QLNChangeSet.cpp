#include "platform/sync/QLNChangeSet.h"

#include "platform/sync/QLNErrors.h"

#include <QDataStream>
#include <QIODevice>

namespace
{

constexpr quint32 kMagic = 0x514C4E43; // "QLNC"
constexpr quint16 kFormat = 1;

enum ValueTag : quint8 {
    Nil = 0,
    Text = 1,
    Integer = 2,
    Real = 3,
    Bytes = 4,
    TextList = 5,
    Boolean = 6,
};

void writeValue(QDataStream &out, const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        out << quint8(Nil);
        return;
    case QMetaType::QString:
        out << quint8(Text) << value.toString();
        return;
    case QMetaType::Bool:
        out << quint8(Boolean) << value.toBool();
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out << quint8(Real) << value.toDouble();
        return;
    case QMetaType::QByteArray:
        out << quint8(Bytes) << value.toByteArray();
        return;
    case QMetaType::QStringList:
        out << quint8(TextList) << value.toStringList();
        return;
    default:
        if (value.isNull()) {
            out << quint8(Nil);
            return;
        }
        out << quint8(Integer) << value.toLongLong();
        return;
    }
}

class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : m_data(data)
        , m_in(data)
    {
        m_in.setVersion(QDataStream::Qt_6_0);
    }

    bool ok() const { return m_in.status() == QDataStream::Ok; }
    // A count can never exceed the bytes left: each element takes at least one.
    bool count(quint32 *value)
    {
        m_in >> *value;
        return ok() && *value <= quint32(m_data.size() - m_in.device()->pos());
    }
    template <typename T> bool read(T *value)
    {
        m_in >> *value;
        return ok();
    }
    bool atEnd() const { return m_in.atEnd(); }
    bool value(QVariant *value)
    {
        quint8 tag = 0;
        if (!read(&tag))
            return false;
        switch (tag) {
        case Nil:
            *value = QVariant();
            return true;
        case Text: {
            QString text;
            return read(&text) && (*value = text, true);
        }
        case Integer: {
            qint64 integer = 0;
            return read(&integer) && (*value = integer, true);
        }
        case Real: {
            double real = 0;
            return read(&real) && (*value = real, true);
        }
        case Bytes: {
            QByteArray bytes;
            return read(&bytes) && (*value = bytes, true);
        }
        case TextList: {
            QStringList list;
            return read(&list) && (*value = list, true);
        }
        case Boolean: {
            bool boolean = false;
            return read(&boolean) && (*value = boolean, true);
        }
        default:
            return false;
        }
    }

private:
    const QByteArray &m_data;
    QDataStream m_in;
};

} // namespace

QByteArray QLNChangeSet::encoded() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kFormat << machine << sequence << time << quint32(changes.size());
    for (const QLNObjectChange &change : changes) {
        out << quint8(change.kind) << change.globalIdentifier << change.entityName << quint32(change.values.size());
        for (auto it = change.values.cbegin(); it != change.values.cend(); ++it) {
            out << it.key();
            writeValue(out, it.value());
        }
    }
    return data;
}

std::optional<QLNChangeSet> QLNChangeSet::decode(const QByteArray &data, ns::Error *error)
{
    auto corrupt = [error](const QString &why) -> std::optional<QLNChangeSet> {
        ns::setError(error,
            ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCorruptChangeSet,
                QStringLiteral("A change set in the cloud cannot be read: %1.").arg(why)));
        return std::nullopt;
    };
    Reader in(data);
    quint32 magic = 0;
    quint16 format = 0;
    QLNChangeSet changeSet;
    quint32 changeCount = 0;
    if (!in.read(&magic) || magic != kMagic)
        return corrupt(QStringLiteral("not a change set"));
    if (!in.read(&format) || format != kFormat)
        return corrupt(QStringLiteral("format %1 is not known").arg(format));
    if (!in.read(&changeSet.machine) || !in.read(&changeSet.sequence) || !in.read(&changeSet.time)
        || !in.count(&changeCount))
        return corrupt(QStringLiteral("its header is cut short"));
    if (changeSet.machine.isEmpty() || changeSet.sequence < 0 || changeSet.time <= 0)
        return corrupt(QStringLiteral("its header is out of range"));
    changeSet.changes.reserve(changeCount);
    for (quint32 i = 0; i < changeCount; ++i) {
        QLNObjectChange change;
        quint8 kind = 0;
        quint32 valueCount = 0;
        if (!in.read(&kind) || !in.read(&change.globalIdentifier) || !in.read(&change.entityName)
            || !in.count(&valueCount))
            return corrupt(QStringLiteral("change %1 is cut short").arg(i));
        if (kind < quint8(QLNObjectChange::Kind::Insert) || kind > quint8(QLNObjectChange::Kind::Delete)
            || change.globalIdentifier.isEmpty() || change.entityName.isEmpty())
            return corrupt(QStringLiteral("change %1 is out of range").arg(i));
        change.kind = QLNObjectChange::Kind(kind);
        for (quint32 v = 0; v < valueCount; ++v) {
            QString key;
            QVariant value;
            if (!in.read(&key) || !in.value(&value))
                return corrupt(QStringLiteral("a value of change %1 is cut short").arg(i));
            change.values.insert(key, value);
        }
        changeSet.changes.append(std::move(change));
    }
    if (!in.atEnd())
        return corrupt(QStringLiteral("it has bytes after its end"));
    return changeSet;
}

QByteArray QLNChangeSet::encodedValue(const QVariant &value)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    writeValue(out, value);
    return data;
}

QVariant QLNChangeSet::decodedValue(const QByteArray &data)
{
    Reader in(data);
    QVariant value;
    return in.value(&value) && in.atEnd() ? value : QVariant();
}
