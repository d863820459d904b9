#include "platform/foundation/PropertyListStreamReader.h"

#include "platform/foundation/PropertyListChecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QRegularExpression>

#include <limits>

namespace ns
{

namespace
{

std::optional<qint64> xmlInteger(const QString &text)
{
    bool ok = false;
    const qint64 number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                    : text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<double> xmlReal(const QString &text)
{
    const QString lowered = text.toLower();
    const QStringView unsigned_
        = lowered.startsWith(u'+') || lowered.startsWith(u'-') ? QStringView(lowered).mid(1) : QStringView(lowered);
    const double sign = lowered.startsWith(u'-') ? -1.0 : 1.0;
    if (unsigned_ == u"nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (unsigned_ == u"inf" || unsigned_ == u"infinity")
        return sign * std::numeric_limits<double>::infinity();
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

std::optional<QDateTime> xmlDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    const double seconds = double(date.toSecsSinceEpoch() - detail::kReferenceDateSecondsSinceEpoch);
    if (seconds < detail::kMinimumDateSeconds || seconds >= detail::kMaximumDateSecondsExclusive)
        return std::nullopt;
    return date.toUTC();
}

std::optional<QByteArray> xmlData(const QString &text)
{
    QByteArray base64 = text.toLatin1();
    base64.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// The scalar an element of that name holds, from its text; nothing when the text is not one.
std::optional<QVariant> xmlScalar(QStringView name, const QString &text)
{
    if (name == u"string")
        return QVariant(text);
    const QString trimmed = text.trimmed();
    if (name == u"integer") {
        const std::optional<qint64> number = xmlInteger(trimmed);
        return number ? std::optional<QVariant>(*number) : std::nullopt;
    }
    if (name == u"real") {
        const std::optional<double> number = xmlReal(trimmed);
        return number ? std::optional<QVariant>(*number) : std::nullopt;
    }
    if (name == u"date") {
        const std::optional<QDateTime> date = xmlDate(trimmed);
        return date ? std::optional<QVariant>(*date) : std::nullopt;
    }
    if (name == u"data") {
        std::optional<QByteArray> bytes = xmlData(trimmed);
        return bytes ? std::optional<QVariant>(std::move(*bytes)) : std::nullopt;
    }
    if (name == u"true" || name == u"false")
        return trimmed.isEmpty() ? std::optional<QVariant>(name == u"true") : std::nullopt;
    return std::nullopt;
}

} // namespace

PropertyListStreamReader::PropertyListStreamReader(QIODevice *device, int maximumDepth)
    : m_xml(device)
    , m_device(device)
    , m_maximumDepth(maximumDepth)
{
}

qint64 PropertyListStreamReader::bytesRead() const
{
    return m_device ? m_device->pos() : 0;
}

PropertyListStreamReader::Item PropertyListStreamReader::fail(const QString &reason)
{
    m_reason = reason;
    m_error = Error::withDescription(PropertyList::ErrorDomain, PropertyList::ReadCorruptError,
        QCoreApplication::translate(
            "ns::PropertyList", "The data couldn't be read because it isn't in the correct format."),
        {}, { { LocalizedFailureReasonKey, reason } });
    m_item = Item::Invalid;
    return m_item;
}

PropertyListStreamReader::Item PropertyListStreamReader::readNext()
{
    if (m_item == Item::Invalid)
        return m_item;
    if (m_finished)
        return m_item = Item::EndDocument;
    for (;;) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (const Item item = startElement(); item != Item::EndDocument)
                return m_item = item;
            break;
        case QXmlStreamReader::EndElement:
            if (const Item item = endElement(); item != Item::EndDocument)
                return m_item = item;
            break;
        case QXmlStreamReader::DTD:
            // Entities declared in the document could expand without bound or name outside files.
            if (!m_xml.entityDeclarations().isEmpty())
                return fail(QStringLiteral("The property list declares entities."));
            break;
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("The property list refers to an entity."));
        case QXmlStreamReader::EndDocument:
            if (!m_sawPlist)
                return fail(QStringLiteral("The data holds no plist element."));
            m_finished = true;
            return m_item = Item::EndDocument;
        case QXmlStreamReader::Invalid:
            return fail(QStringLiteral("The property list is not well-formed XML: %1").arg(m_xml.errorString()));
        default:
            break;
        }
    }
}

// EndDocument stands for an element that is no item of its own: the plist element.
PropertyListStreamReader::Item PropertyListStreamReader::startElement()
{
    const QStringView name = m_xml.name();
    if (m_open.empty()) {
        if (name != u"plist" || m_sawPlist)
            return fail(QStringLiteral("The root element is not a single plist element."));
        m_sawPlist = true;
        m_open.push_back({ Kind::Plist });
        return Item::EndDocument;
    }
    Open &parent = m_open.back();
    const bool isKey = name == u"key";
    switch (parent.kind) {
    case Kind::Plist:
        if (isKey || parent.holdsValue)
            return fail(QStringLiteral("The plist element must hold exactly one value."));
        parent.holdsValue = true;
        break;
    case Kind::Dictionary:
        if (isKey != parent.expectingKey)
            return fail(QStringLiteral("A dictionary does not alternate keys and values."));
        parent.expectingKey = !isKey;
        break;
    case Kind::Array:
        if (isKey)
            return fail(QStringLiteral("An array holds a key."));
        break;
    }
    if (name == u"dict" || name == u"array") {
        if (int(m_open.size()) > m_maximumDepth)
            return fail(QStringLiteral("The property list nests too deep."));
        const bool dictionary = name == u"dict";
        m_open.push_back({ dictionary ? Kind::Dictionary : Kind::Array, dictionary });
        return dictionary ? Item::StartDictionary : Item::StartArray;
    }
    return leafElement(name);
}

PropertyListStreamReader::Item PropertyListStreamReader::leafElement(QStringView name)
{
    const QString elementName = name.toString();
    QString text = m_xml.readElementText();
    if (m_xml.hasError())
        return fail(QStringLiteral("The property list is not well-formed XML: %1").arg(m_xml.errorString()));
    if (elementName == QLatin1String("key")) {
        m_key = std::move(text);
        return Item::Key;
    }
    std::optional<QVariant> scalar = xmlScalar(elementName, text);
    if (!scalar) {
        const bool known = QStringList { QStringLiteral("integer"), QStringLiteral("real"), QStringLiteral("date"),
            QStringLiteral("data"), QStringLiteral("true"), QStringLiteral("false") }
                               .contains(elementName);
        return fail(known ? QStringLiteral("The property list holds a malformed <%1>: %2")
                                .arg(elementName, text.trimmed().left(64))
                          : QStringLiteral("The property list holds an unknown element <%1>.").arg(elementName));
    }
    m_value = std::move(*scalar);
    return Item::Value;
}

PropertyListStreamReader::Item PropertyListStreamReader::endElement()
{
    const Open closed = m_open.back();
    m_open.pop_back();
    if (closed.kind == Kind::Dictionary && !closed.expectingKey)
        return fail(QStringLiteral("A dictionary key has no value."));
    if (closed.kind == Kind::Plist)
        return closed.holdsValue ? Item::EndDocument : fail(QStringLiteral("The plist element holds no value."));
    return Item::EndContainer;
}

QVariant PropertyListStreamReader::readCurrentValue()
{
    if (m_item == Item::Value)
        return m_value;
    if (m_item != Item::StartDictionary && m_item != Item::StartArray)
        return {};
    // Built without recursion: the depth is the list's, up to the limit.
    struct Building {
        explicit Building(bool isDictionary)
            : dictionary(isDictionary)
        {
        }
        bool dictionary;
        QVariantMap entries;
        QVariantList items;
        QString key;
        void add(QVariant value)
        {
            if (dictionary)
                entries.insert(key, std::move(value));
            else
                items.append(std::move(value));
        }
        QVariant take() { return dictionary ? QVariant(std::move(entries)) : QVariant(std::move(items)); }
    };
    std::vector<Building> open;
    open.emplace_back(m_item == Item::StartDictionary);
    for (;;) {
        switch (readNext()) {
        case Item::StartDictionary:
        case Item::StartArray:
            open.emplace_back(m_item == Item::StartDictionary);
            break;
        case Item::Key:
            open.back().key = m_key;
            break;
        case Item::Value:
            open.back().add(m_value);
            break;
        case Item::EndContainer: {
            QVariant done = open.back().take();
            open.pop_back();
            if (open.empty())
                return done;
            open.back().add(std::move(done));
            break;
        }
        case Item::EndDocument:
        case Item::Invalid:
            return {};
        }
    }
}

bool PropertyListStreamReader::skipCurrentValue()
{
    if (m_item != Item::StartDictionary && m_item != Item::StartArray)
        return m_item != Item::Invalid;
    const int depthOfValue = depth();
    while (depth() >= depthOfValue) {
        if (const Item item = readNext(); item == Item::Invalid || item == Item::EndDocument)
            return false;
    }
    return true;
}

} // namespace ns
