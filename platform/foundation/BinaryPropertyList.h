#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>

namespace ns::detail
{

// The objects of a binary property list, read where they lie, so that a reader can take the
// few values it wants without building the whole tree first.
//
// Only for data that checkBinaryPropertyList() accepted: every offset, reference and count
// is then known to lie inside the data, keys are strings, and containers nest no deeper
// than the check allowed. The data must outlive the reader.
class BinaryPropertyList
{
public:
    // An object by its place in the offset table.
    using Object = quint64;
    enum class Kind { Boolean, Integer, Real, Date, Data, String, Array, Dictionary };

    explicit BinaryPropertyList(const QByteArray &data);

    Object top() const { return m_top; }
    Kind kind(Object object) const;

    bool boolean(Object object) const;
    // Integers wider than 64 bits keep their low half, which the check found to be the
    // whole value.
    qint64 integer(Object object) const;
    // A real, or a date as seconds since 2001-01-01T00:00:00Z.
    double real(Object object) const;
    QByteArray data(Object object) const;
    QString string(Object object) const;

    // The elements of an array or the entries of a dictionary.
    qsizetype count(Object container) const;
    Object element(Object array, qsizetype index) const;
    Object key(Object dictionary, qsizetype index) const;
    Object value(Object dictionary, qsizetype index) const;
    // The value under `key`; of several entries with that key the last one, as in the
    // QVariantMap of the dictionary.
    std::optional<Object> valueForKey(Object dictionary, QStringView key) const;

    // The value as PropertyList::read() answers it.
    QVariant toVariant(Object object) const;

private:
    const uchar *marker(Object object) const;
    // The first byte after the object's marker and element count; `count` receives the count,
    // or the size code of an object without one.
    const uchar *payload(Object object, quint64 *count = nullptr) const;
    bool isAsciiString(Object object) const;
    Object reference(const uchar *at) const;
    bool stringEquals(Object object, QStringView text) const;

    const uchar *m_bytes;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_tableOffset = 0;
    Object m_top = 0;
};

} // namespace ns::detail
