#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <QString>
#include <QVariant>
#include <QXmlStreamReader>

#include <vector>

class QIODevice;

namespace ns
{

// Reads a property list in the XML form from a device a piece at a time, so that a list far
// larger than what its reader wants at once is never held whole: the reader walks the
// containers and takes only the values it needs, each of them whole (readCurrentValue) or
// not at all (skipCurrentValue). Values map to QVariant as PropertyList::read maps them.
//
// Whatever PropertyList::read refuses, this refuses too: XML that is not well-formed, a root
// that is not one plist element holding one value, a dictionary that does not alternate keys
// and values, a malformed scalar, containers nested deeper than the limit. A document type
// that declares entities and any entity reference are refused as well, so that no entity is
// expanded or fetched; a refusal is final (Item::Invalid, with error()).
class PropertyListStreamReader
{
public:
    enum class Item {
        StartDictionary,
        StartArray,
        // A dictionary's key, in key(); its value is the next item.
        Key,
        // A string, number, boolean, date or data, in value().
        Value,
        // The end of the innermost open container.
        EndContainer,
        // The end of the list; every item has been read.
        EndDocument,
        Invalid,
    };

    explicit PropertyListStreamReader(QIODevice *device, int maximumDepth = PropertyList::kMaximumDepth);

    Item readNext();
    Item item() const { return m_item; }
    const QString &key() const { return m_key; }
    const QVariant &value() const { return m_value; }

    // The value whose first item was read last, read to its end: a whole dictionary or array
    // after its start, the scalar after a Value item. Invalid after any other item or when
    // the rest of the container is refused.
    QVariant readCurrentValue();
    // Reads past the value whose first item was read last; false once the list is refused.
    bool skipCurrentValue();

    // The containers open.
    int depth() const { return int(m_open.size()) - (m_sawPlist ? 1 : 0); }
    // How far into the device the reader has come.
    qint64 bytesRead() const;

    bool hasError() const { return m_item == Item::Invalid; }
    // In PropertyList's domain, with the reason as the failure reason.
    const Error &error() const { return m_error; }
    // Why the list was refused, as a sentence for logs and checks.
    QString failureReason() const { return m_reason; }

private:
    enum class Kind { Plist, Dictionary, Array };
    struct Open {
        Kind kind;
        // In a dictionary: whether a key comes next. In the plist element: whether its one
        // value has been seen.
        bool expectingKey = false;
        bool holdsValue = false;
    };

    Item startElement();
    Item endElement();
    Item leafElement(QStringView name);
    Item fail(const QString &reason);

    QXmlStreamReader m_xml;
    QIODevice *m_device;
    int m_maximumDepth;
    bool m_sawPlist = false;
    std::vector<Open> m_open;
    // Before the first item, a Value of nothing.
    Item m_item = Item::Value;
    bool m_finished = false;
    QString m_key;
    QVariant m_value;
    QString m_reason;
    Error m_error;
};

} // namespace ns
