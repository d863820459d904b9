/*
 * Builds the XML text of a property list in a memory buffer and hands it to the device in blocks
 * of about 64 KiB. Callers start the document, open and close containers, write keys and values,
 * and end the document. The list of open containers gives the indentation, the closing tags and
 * the nesting count. Public calls first look at the stored error and do nothing once it is set.
 * Whole values go through one recursive method that begins at the current depth, so containers
 * opened by hand and containers inside a value count toward the same limit.
 */
#include "platform/foundation/PropertyListStreamWriter.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListChecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QLocale>

#include <limits>

namespace ns
{

namespace
{

// Written out in pieces of about this size.
constexpr qsizetype kStreamBufferBytes = 1 << 16;

// Works on the UTF-8 bytes one at a time. That is sound because every byte of a multi-byte UTF-8
// sequence is 0x80 or above and so cannot match one of the ASCII characters escaped here.
void appendEscaped(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        // A reader turns a carriage return written as it is into a line feed.
        case '\r':
            out.append("&#13;");
            break;
        default:
            out.append(c);
        }
    }
}

QString heldByXml(const QString &text)
{
    // Text that needs no change is returned as it is, so the usual case costs one scan and no copy
    // of the characters.
    if (std::all_of(text.cbegin(), text.cend(), detail::xmlCanHold))
        return text;
    QString held;
    held.reserve(text.size());
    for (const QChar character : text) {
        // Characters are judged one UTF-16 unit at a time, so a character beyond U+FFFF is kept
        // only if both of its surrogates pass.
        if (detail::xmlCanHold(character))
            held.append(character);
    }
    return held;
}

} // namespace

// The device is borrowed, not owned. It has to be open for writing and outlive the writer, which
// neither opens nor closes it.
PropertyListStreamWriter::PropertyListStreamWriter(QIODevice *device)
    : m_device(device)
{
    // The room beyond the block size takes what is appended before the next check of the size,
    // which comes only after a piece has been added.
    m_buffer.reserve(kStreamBufferBytes + 4096);
}

bool PropertyListStreamWriter::fail(const QString &reason)
{
    // Only the first failure is kept, since later ones would hide the cause. The answer is always
    // false so that a caller can refuse and return in one statement.
    if (m_error.isNull())
        m_error = Error::withDescription(PropertyList::ErrorDomain, PropertyList::WriteInvalidError,
            QCoreApplication::translate(
                "ns::PropertyList", "The data couldn't be written because it isn't in the correct format."),
            {}, { { LocalizedFailureReasonKey, reason } });
    return false;
}

bool PropertyListStreamWriter::writeOut()
{
    // A short write counts as a failure as much as -1 does, because the bytes left over are not
    // tried again.
    if (m_device->write(m_buffer) != m_buffer.size()) {
        m_error = Error::withDescription(PropertyList::ErrorDomain, PropertyList::FileWriteUnknownError,
            QCoreApplication::translate("ns::PropertyList", "The file couldn't be saved."), {},
            { { LocalizedFailureReasonKey, m_device->errorString() } });
        return false;
    }
    m_buffer.clear();
    return true;
}

bool PropertyListStreamWriter::flushIfFull()
{
    // Below the block size the answer is true without touching the device, so a device failure
    // shows up at a later call than the one whose text did not fit.
    return m_buffer.size() < kStreamBufferBytes || writeOut();
}

void PropertyListStreamWriter::writeIndent(int depth)
{
    m_buffer.append(depth, '\t');
}

void PropertyListStreamWriter::writeLine(int depth, QByteArrayView line)
{
    writeIndent(depth);
    m_buffer.append(line);
    m_buffer.append('\n');
}

bool PropertyListStreamWriter::writeStartDocument()
{
    if (hasError())
        return false;
    m_buffer.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n");
    return flushIfFull();
}

bool PropertyListStreamWriter::writeStartContainer(bool dictionary)
{
    if (hasError())
        return false;
    // The check comes before the new container is added, so exactly kMaximumDepth containers may
    // be open at once and the next one is refused.
    if (m_openDictionaries.size() >= PropertyList::kMaximumDepth)
        return fail(QStringLiteral("The value nests too deep."));
    writeLine(depth(), dictionary ? "<dict>" : "<array>");
    m_openDictionaries.append(dictionary);
    return flushIfFull();
}

bool PropertyListStreamWriter::writeStartDictionary()
{
    return writeStartContainer(true);
}

bool PropertyListStreamWriter::writeStartArray()
{
    return writeStartContainer(false);
}

bool PropertyListStreamWriter::writeEndContainer()
{
    if (hasError())
        return false;
    if (m_openDictionaries.isEmpty())
        return fail(QStringLiteral("No container is open."));
    // The container is taken off before its line is written, so depth() is again what it was when
    // the opening tag was written and the two tags line up.
    const bool dictionary = m_openDictionaries.takeLast();
    writeLine(depth(), dictionary ? "</dict>" : "</array>");
    return flushIfFull();
}

bool PropertyListStreamWriter::writeKey(const QString &key)
{
    // Key and value order is left to the caller: each call to this inside a dictionary has to be
    // followed by one value or container.
    return !hasError() && writeText(depth(), "key", key) && flushIfFull();
}

bool PropertyListStreamWriter::writeText(int depth, const char *element, const QString &text)
{
    // The list is read with C strings, which would cut the text at its first NUL.
    if (text.contains(QChar(u'\0')))
        return fail(QStringLiteral("A string holds a NUL character."));
    // Nothing has been appended before this point, so a refused string leaves no half-written
    // element in the buffer.
    writeIndent(depth);
    m_buffer.append('<').append(element).append('>');
    appendEscaped(m_buffer, heldByXml(text));
    m_buffer.append("</").append(element).append(">\n");
    return true;
}

bool PropertyListStreamWriter::writeValue(const QVariant &value)
{
    return !hasError() && writeValue(value, depth()) && flushIfFull();
}

bool PropertyListStreamWriter::writeValue(const QVariant &value, int depth)
{
    // The exact type id decides, with no conversion tried, so a QVariantHash is refused although a
    // QVariantMap is taken.
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // Here depth counts the containers around this value, those opened by hand included, so
        // the limit is the same as in writeStartContainer.
        if (depth >= PropertyList::kMaximumDepth)
            return fail(QStringLiteral("The value nests too deep."));
        const bool dictionary = type == QMetaType::QVariantMap;
        writeLine(depth, dictionary ? "<dict>" : "<array>");
        if (dictionary) {
            const QVariantMap entries = value.toMap();
            for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
                if (!writeText(depth + 1, "key", entry.key()) || !writeValue(entry.value(), depth + 1))
                    return false;
            }
        } else {
            // A QStringList arrives here too; toList() turns it into a list of string variants.
            for (const QVariant &item : value.toList()) {
                if (!writeValue(item, depth + 1))
                    return false;
            }
        }
        writeLine(depth, dictionary ? "</dict>" : "</array>");
        // Inside a value the buffer is written out only as a container closes. A long dictionary
        // of scalars is therefore held until its closing tag.
        return flushIfFull();
    }
    case QMetaType::QString:
        return writeText(depth, "string", value.toString());
    case QMetaType::Bool:
        writeLine(depth, value.toBool() ? "<true/>" : "<false/>");
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const bool isUnsigned = type == QMetaType::UInt || type == QMetaType::ULongLong;
        // The check comes before the cast below, which would turn 2^63 into a negative number.
        if (isUnsigned && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return fail(
                QStringLiteral("The integer %1 does not fit in a signed 64-bit integer.").arg(value.toULongLong()));
        const qint64 number = isUnsigned ? qint64(value.toULongLong()) : value.toLongLong();
        if (number == std::numeric_limits<qint64>::min())
            return fail(QStringLiteral("The integer %1 cannot be written in the XML form.").arg(number));
        writeIndent(depth);
        m_buffer.append("<integer>").append(QByteArray::number(number)).append("</integer>\n");
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!detail::xmlHoldsReal(number))
            return fail(QStringLiteral("The real number %1 cannot be written in the XML form.").arg(number));
        writeIndent(depth);
        // The shortest digits that read back as the same double are used, so 0.1 is written as
        // 0.1. A float is widened first, so 0.1f becomes 0.10000000149011612.
        m_buffer.append("<real>")
            .append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest))
            .append("</real>\n");
        return true;
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return fail(QStringLiteral("A date is invalid."));
        // Whole seconds, cut toward the reference date as PropertyList::write cuts them.
        const qint64 seconds = (date.toMSecsSinceEpoch() - detail::kReferenceDateSecondsSinceEpoch * 1000) / 1000;
        // The lower end of the range is included and the upper end is not.
        if (double(seconds) < detail::kMinimumDateSeconds || double(seconds) >= detail::kMaximumDateSecondsExclusive)
            return fail(QStringLiteral("The date %1 is out of the range a property list holds.")
                            .arg(date.toString(Qt::ISODateWithMs)));
        // The text is made from the whole seconds, not from the date given:
        // 2000-12-31T23:59:59.500Z lies 500 ms before the reference date, -500 / 1000 gives 0, and
        // 2001-01-01T00:00:00Z is written.
        const QDateTime written
            = QDateTime::fromSecsSinceEpoch(detail::kReferenceDateSecondsSinceEpoch + seconds, Qt::UTC);
        writeIndent(depth);
        m_buffer.append("<date>")
            .append(written.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1())
            .append("</date>\n");
        return true;
    }
    case QMetaType::QByteArray:
        writeIndent(depth);
        // Base64 uses no character that XML treats as markup, so the text needs no escaping.
        m_buffer.append("<data>").append(value.toByteArray().toBase64()).append("</data>\n");
        return true;
    default:
        return fail(value.isValid()
                ? QStringLiteral("A value of type %1 cannot be stored in a property list.").arg(value.typeName())
                : QStringLiteral("An invalid value cannot be stored in a property list."));
    }
}

bool PropertyListStreamWriter::writeEndDocument()
{
    if (hasError())
        return false;
    if (!m_openDictionaries.isEmpty())
        return fail(QStringLiteral("A container is left open."));
    m_buffer.append("</plist>\n");
    // Writes out whatever is held, however little, since no later call would do it.
    return writeOut();
}

} // namespace ns
