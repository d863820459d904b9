/*
 * Converts between QVariant trees and property lists in binary or XML form, in memory and on disk.
 * Reading tells the form from the first bytes and runs the matching check before parsing; binary
 * lists are then decoded by BinaryPropertyList, while XML goes through libplist into a node tree
 * that toVariant walks. Writing builds such a tree with toNode and has the library serialise it.
 * Both walks recurse, stop at kMaximumDepth and hand the first failure up as a reason text, which
 * read and write wrap in an Error.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyListChecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace ns
{

namespace
{

// Freeing a node frees its children too, so a NodePtr may own only a root or a node not yet
// attached to a parent.
struct NodeDeleter {
    void operator()(void *node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// For memory the library allocates and leaves to the caller: iterators, keys and serialised
// output.
struct MallocDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

// Added when a date is read and subtracted when it is written, as property lists count from their
// own reference date and QDateTime from the Unix epoch.
constexpr qint64 kReferenceDateMSecsSinceEpoch = detail::kReferenceDateSecondsSinceEpoch * 1000;

QString tr(const char *text)
{
    return QCoreApplication::translate("ns::PropertyList", text);
}

// The translated description stays general; the particular cause travels untranslated as the
// failure reason.
Error readError(const QString &reason)
{
    return Error::withDescription(PropertyList::ErrorDomain, PropertyList::ReadCorruptError,
        tr("The data couldn't be read because it isn't in the correct format."), {},
        { { LocalizedFailureReasonKey, reason } });
}

Error writeError(const QString &reason)
{
    return Error::withDescription(PropertyList::ErrorDomain, PropertyList::WriteInvalidError,
        tr("The data couldn't be written because it isn't in the correct format."), {},
        { { LocalizedFailureReasonKey, reason } });
}

// Always returns false, so that a bool function can set the reason and leave in one statement.
// Functions that return a node call it and then return null themselves.
bool fail(QString *reason, const QString &text)
{
    *reason = text;
    return false;
}

// Used for keys and string values alike. On failure utf8 is left as it was.
bool toUtf8WithoutNul(const QString &text, QByteArray *utf8, QString *reason)
{
    // The library takes C strings, which would cut the text at its first NUL.
    if (text.contains(QChar(u'\0')))
        return fail(reason, QStringLiteral("A string holds a NUL character."));
    *utf8 = text.toUtf8();
    return true;
}

// For XML, leaves out the characters that form cannot hold, so a text may read back shorter than
// it was written. Binary lists take the text unchanged.
QString textForFormat(const QString &text, PropertyList::Format format)
{
    if (format != PropertyList::Format::Xml || std::all_of(text.cbegin(), text.cend(), detail::xmlCanHold))
        return text;
    QString held;
    held.reserve(text.size());
    for (const QChar character : text) {
        // A NUL is kept on purpose: toUtf8WithoutNul then refuses the whole text, where dropping
        // it here would hide it.
        if (detail::xmlCanHold(character) || character.isNull())
            held.append(character);
    }
    return held;
}

NodePtr dateNode(const QDateTime &date, QString *reason)
{
    if (!date.isValid()) {
        fail(reason, QStringLiteral("A date is invalid."));
        return nullptr;
    }
    // For a date 1.5 seconds before the reference date this is -1500, which the division and
    // remainder below turn into -1 second and -500000 microseconds.
    const qint64 msecs = date.toMSecsSinceEpoch() - kReferenceDateMSecsSinceEpoch;
    // The library takes seconds as a 32-bit number. The upper bound adds 999 because the
    // milliseconds after the last whole second still divide down to it.
    constexpr qint64 minimum = qint64(std::numeric_limits<qint32>::min()) * 1000;
    constexpr qint64 maximum = qint64(std::numeric_limits<qint32>::max()) * 1000 + 999;
    if (msecs < minimum || msecs > maximum) {
        fail(reason,
            QStringLiteral("The date %1 is out of the range a property list holds.")
                .arg(date.toString(Qt::ISODateWithMs)));
        return nullptr;
    }
    // Seconds and microseconds carry the same sign, as the library adds them.
    return NodePtr(plist_new_date(qint32(msecs / 1000), qint32((msecs % 1000) * 1000)));
}

// Declared ahead because the container functions and toNode call each other.
NodePtr toNode(const QVariant &value, PropertyList::Format format, int depth, QString *reason);

NodePtr arrayNode(const QVariantList &items, PropertyList::Format format, int depth, QString *reason)
{
    NodePtr array(plist_new_array());
    for (const QVariant &item : items) {
        NodePtr child = toNode(item, format, depth + 1, reason);
        if (!child)
            return nullptr;
        // The array owns the child from here on, hence the release. If a later item fails, freeing
        // the array frees the children already attached.
        plist_array_append_item(array.get(), child.release());
    }
    return array;
}

NodePtr dictionaryNode(const QVariantMap &entries, PropertyList::Format format, int depth, QString *reason)
{
    NodePtr dictionary(plist_new_dict());
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        QByteArray key;
        if (!toUtf8WithoutNul(textForFormat(entry.key(), format), &key, reason))
            return nullptr;
        NodePtr child = toNode(entry.value(), format, depth + 1, reason);
        if (!child) {
            // Each dictionary adds its key on the way out, so a bad value under "b" inside "a" is
            // reported as "a: b: ..." and can be found. Arrays add nothing.
            reason->prepend(QStringLiteral("%1: ").arg(entry.key()));
            return nullptr;
        }
        plist_dict_set_item(dictionary.get(), key.constData(), child.release());
    }
    return dictionary;
}

// Answers null only on failure, with the reason set. The format is passed all the way down because
// XML refuses or trims some values that the binary form takes.
NodePtr toNode(const QVariant &value, PropertyList::Format format, int depth, QString *reason)
{
    const int type = value.metaType().id();
    const bool container
        = type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QStringList;
    // The top value has depth 0, so at most kMaximumDepth containers nest; a plain value inside
    // the innermost one is still accepted. This also bounds the recursion.
    if (container && depth >= PropertyList::kMaximumDepth) {
        fail(reason, QStringLiteral("The value nests too deep."));
        return nullptr;
    }
    switch (type) {
    case QMetaType::QVariantMap:
        return dictionaryNode(value.toMap(), format, depth, reason);
    case QMetaType::QVariantList:
    // toList turns the strings into variants, so a string list is written as an ordinary array and
    // reads back as a QVariantList.
    case QMetaType::QStringList:
        return arrayNode(value.toList(), format, depth, reason);
    case QMetaType::QString: {
        QByteArray utf8;
        if (!toUtf8WithoutNul(textForFormat(value.toString(), format), &utf8, reason))
            return nullptr;
        return NodePtr(plist_new_string(utf8.constData()));
    }
    case QMetaType::Bool:
        return NodePtr(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 number = value.toLongLong();
        if (format == PropertyList::Format::Xml && number == std::numeric_limits<qint64>::min()) {
            fail(reason, QStringLiteral("The integer %1 cannot be written in the XML form.").arg(number));
            return nullptr;
        }
        // Integers are stored as their 64-bit two's complement; reading gives the sign back.
        return NodePtr(plist_new_uint(quint64(number)));
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // Above this limit the bits would read back as a negative number: 2^63 would return as
        // -2^63.
        if (number > quint64(std::numeric_limits<qint64>::max())) {
            fail(reason, QStringLiteral("The integer %1 does not fit in a signed 64-bit integer.").arg(number));
            return nullptr;
        }
        return NodePtr(plist_new_uint(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (format == PropertyList::Format::Xml && !detail::xmlHoldsReal(number)) {
            fail(reason, QStringLiteral("The real number %1 cannot be written in the XML form.").arg(number));
            return nullptr;
        }
        return NodePtr(plist_new_real(number));
    }
    case QMetaType::QDateTime:
        return dateNode(value.toDateTime(), reason);
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return NodePtr(plist_new_data(bytes.constData(), quint64(bytes.size())));
    }
    // Types without a case above are refused, not converted to text, so nothing changes its type
    // unnoticed.
    default:
        fail(reason,
            value.isValid()
                ? QStringLiteral("A value of type %1 cannot be stored in a property list.").arg(value.typeName())
                : QStringLiteral("An invalid value cannot be stored in a property list."));
        return nullptr;
    }
}

// Only XML lists reach the library's reader, and their dates hold whole seconds: the check
// admits no fraction.
QVariant dateValue(plist_t node)
{
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // Widened before multiplying, since the milliseconds of most 32-bit second counts do not fit
    // in 32 bits.
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecsSinceEpoch + qint64(seconds) * 1000, Qt::UTC);
}

bool toVariant(plist_t node, int depth, QVariant *out, QString *reason);

// Sets out only once every item is converted, so a failure leaves no partial list behind.
bool arrayValue(plist_t node, int depth, QVariant *out, QString *reason)
{
    const uint32_t count = plist_array_get_size(node);
    QVariantList items;
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        QVariant item;
        // The item is borrowed: it still belongs to the array and must not be freed here.
        if (!toVariant(plist_array_get_item(node, i), depth + 1, &item, reason))
            return false;
        items.append(item);
    }
    *out = items;
    return true;
}

bool dictionaryValue(plist_t node, int depth, QVariant *out, QString *reason)
{
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    const std::unique_ptr<void, MallocDeleter> iteratorOwner(iterator);
    QVariantMap entries;
    for (;;) {
        char *key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iterator, &key, &child);
        // The key is a copy the caller has to free. It gets its owner before any of the checks, so
        // every way out of the loop body releases it.
        const std::unique_ptr<char, MallocDeleter> keyOwner(key);
        // The library marks the end of the dictionary by leaving the child null.
        if (!child)
            break;
        if (!key)
            return fail(reason, QStringLiteral("A dictionary entry has no key."));
        QVariant value;
        if (!toVariant(child, depth + 1, &value, reason))
            return false;
        entries.insert(QString::fromUtf8(key), value);
    }
    *out = entries;
    return true;
}

// The counterpart of toNode, though types widen on the way: every integer comes back as qint64 and
// every real as double, whatever type was written.
bool toVariant(plist_t node, int depth, QVariant *out, QString *reason)
{
    const plist_type type = plist_get_node_type(node);
    if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= PropertyList::kMaximumDepth)
        return fail(reason, QStringLiteral("The property list nests too deep."));
    switch (type) {
    case PLIST_DICT:
        return dictionaryValue(node, depth, out, reason);
    case PLIST_ARRAY:
        return arrayValue(node, depth, out, reason);
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        *out = QString::fromUtf8(text, qsizetype(length));
        return true;
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        *out = flag != 0;
        return true;
    }
    case PLIST_UINT: {
        // Holds the raw 64 bits; the cast to qint64 gives the sign back, so 2^64 - 1 becomes -1.
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        *out = qint64(number);
        return true;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        *out = number;
        return true;
    }
    case PLIST_DATE:
        *out = dateValue(node);
        return true;
    case PLIST_DATA: {
        uint64_t length = 0;
        // Points into the node. The QByteArray copies the bytes, so the result outlives the tree.
        const char *bytes = plist_get_data_ptr(node, &length);
        *out = QByteArray(bytes, qsizetype(length));
        return true;
    }
    default:
        return fail(reason, QStringLiteral("The property list holds an unsupported value."));
    }
}

constexpr QByteArrayView kUtf8ByteOrderMark("\xEF\xBB\xBF");

// A quick look at the first byte that is neither byte order mark nor blank, enough to choose a
// reader. Empty or blank data answers false; the real check of the XML comes afterwards.
bool looksLikeXml(const QByteArray &data)
{
    QByteArrayView rest(data);
    if (rest.startsWith(kUtf8ByteOrderMark))
        rest = rest.sliced(kUtf8ByteOrderMark.size());
    for (const char c : rest) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '<';
    }
    return false;
}

Error fileError(qint64 code, const QString &description, const QString &path, const QString &reason)
{
    return Error::withDescription(PropertyList::ErrorDomain, code, description, {},
        { { FilePathErrorKey, path }, { LocalizedFailureReasonKey, reason } });
}

} // namespace

// Returns an invalid QVariant on failure. formatOut may be null and is written only on success.
QVariant PropertyList::read(const QByteArray &data, Format *formatOut, Error *error)
{
    const bool binary = data.startsWith("bplist");
    QString reason;
    bool checked = false;
    // The library takes a 32-bit length, and the casts below would cut a larger size. This branch
    // and the next leave checked false, so both end in the error below.
    if (data.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        reason = QStringLiteral("The property list is too large.");
    else if (!binary && !looksLikeXml(data))
        reason = QStringLiteral("The data is not a property list.");
    else if (binary)
        checked = detail::checkBinaryPropertyList(data, kMaximumDepth, &reason);
    else
        checked = detail::checkXmlPropertyList(data, kMaximumDepth, &reason);
    if (!checked) {
        setError(error, readError(reason));
        return {};
    }
    // Checked binary lists are read straight from their bytes; the library would first build
    // a tree of its own nodes, which takes longer than all the rest.
    if (binary) {
        if (formatOut)
            *formatOut = Format::Binary;
        const detail::BinaryPropertyList list(data);
        return list.toVariant(list.top());
    }
    // Stays null when the library cannot parse the data, so the test of root catches a failure
    // without looking at a return code.
    plist_t parsed = nullptr;
    if (data.startsWith(kUtf8ByteOrderMark)) // which the library does not expect
        plist_from_xml(
            data.constData() + kUtf8ByteOrderMark.size(), uint32_t(data.size() - kUtf8ByteOrderMark.size()), &parsed);
    else
        plist_from_xml(data.constData(), uint32_t(data.size()), &parsed);
    const NodePtr root(parsed);
    QVariant value;
    if (!root) {
        setError(error, readError(QStringLiteral("The property list is malformed.")));
        return {};
    }
    if (!toVariant(root.get(), 0, &value, &reason)) {
        setError(error, readError(reason));
        return {};
    }
    if (formatOut)
        *formatOut = Format::Xml;
    return value;
}

// An empty result always means failure, as a serialised list has at least one byte; writeFile
// relies on this.
QByteArray PropertyList::write(const QVariant &value, Format format, Error *error)
{
    QString reason;
    const NodePtr root = toNode(value, format, 0, &reason);
    if (!root) {
        setError(error, writeError(reason));
        return {};
    }
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &bytes, &length);
    else
        plist_to_xml(root.get(), &bytes, &length);
    // Frees the library's buffer on every return, after the QByteArray at the end has copied it.
    const std::unique_ptr<char, MallocDeleter> owner(bytes);
    if (!bytes || length == 0) {
        setError(error, writeError(QStringLiteral("The property list could not be serialised.")));
        return {};
    }
    return QByteArray(bytes, qsizetype(length));
}

QVariant PropertyList::readFile(const QString &path, Format *formatOut, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Asked only after opening has failed, to choose between the two errors.
        const bool missing = !QFileInfo::exists(path);
        setError(error,
            fileError(missing ? FileReadNoSuchFileError : FileReadUnknownError,
                missing ? tr("The file doesn't exist.") : tr("The file couldn't be opened."), path,
                file.errorString()));
        return {};
    }
    const QByteArray data = file.readAll();
    // readAll returns what it got even when reading broke off, so the error state has to be asked;
    // otherwise part of a file would be parsed as the whole.
    if (file.error() != QFileDevice::NoError) {
        setError(error, fileError(FileReadUnknownError, tr("The file couldn't be read."), path, file.errorString()));
        return {};
    }
    return read(data, formatOut, error);
}

bool PropertyList::writeFile(const QString &path, const QVariant &value, Format format, Error *error)
{
    const QByteArray data = write(value, format, error);
    // write has already set the error. Nothing on disk has been touched yet.
    if (data.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves the former file as it was.
    QSaveFile file(path);
    // The steps stop at the first failure, so a short write is never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        setError(error, fileError(FileWriteUnknownError, tr("The file couldn't be saved."), path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace ns
