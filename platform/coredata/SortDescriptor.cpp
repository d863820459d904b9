/*
 * Orders values by key path, direction and comparator, and turns that order into sorted indexes
 * and lists. Both ways in, compareObject() for a pair and sortedIndexes() for a list, read values
 * through valueAtKey() and end in the member compareValues(). That handles nil first, then
 * case-insensitive strings, then asks ns::compareValues(), with orderOfIncomparable() as the
 * fallback when no result comes back. Direction is applied last, by negation, so the steps before
 * it work in ascending terms. The unarchiving constructor and encodeWithCoder() share the entry
 * and comparator names and have to change together.
 */
#include "platform/coredata/SortDescriptor.h"

#include "platform/coredata/PredicateValues.h"

#include <cmath>

namespace ns
{

using namespace values;

namespace
{

// These strings are written into archives and looked up again on reading, so a changed one no
// longer matches archives that exist already. The two comparator names also appear in
// description().
const QString KeyEntry = QStringLiteral("key");
const QString AscendingEntry = QStringLiteral("ascending");
const QString ComparatorEntry = QStringLiteral("comparator");
const QString CompareName = QStringLiteral("compare");
const QString LocalizedCaseInsensitiveCompareName = QStringLiteral("localizedCaseInsensitiveCompare");

// localeAwareCompare() promises a sign but no magnitude, and compareValues() may negate the
// result, which would overflow for the smallest int.
int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The declaration order is the sort order between kinds, because orderOfIncomparable() compares
// the enumerators themselves.
enum class Kind { Number, String, Date, Data, Object, Other };

// Double and float also count as numbers by type alone, so that NaN lands in Kind::Number even
// when comparing it with 0 gives no result.
Kind kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QByteArray:
        return Kind::Data;
    default:
        break;
    }
    if (value.typeId() == qMetaTypeId<KeyValueCoding *>())
        return Kind::Object;
    // Anything with a numeric value that predicates compare as a number.
    if (ns::compareValues(value, 0).has_value() || value.typeId() == QMetaType::Double
        || value.typeId() == QMetaType::Float)
        return Kind::Number;
    return Kind::Other;
}

// A total order over non-nil values, for the cases compareValues() leaves open.
int orderOfIncomparable(const QVariant &left, const QVariant &right)
{
    const Kind leftKind = kindOf(left);
    const Kind rightKind = kindOf(right);
    if (leftKind != rightKind)
        return leftKind < rightKind ? -1 : 1;
    // NaN goes first: NaN against 3 gives 0 - 1 = -1, 3 against NaN gives 1, and two NaNs tie. If
    // NaN tied with 3 and with 5 while those two differ, std::stable_sort would not have the
    // consistent order it requires.
    if (leftKind == Kind::Number) {
        const bool leftIsNaN = std::isnan(left.toDouble());
        return int(!leftIsNaN) - int(!std::isnan(right.toDouble()));
    }
    if (leftKind == Kind::Object) {
        // C++ leaves < between unrelated pointers unspecified, so the addresses are compared as
        // integers.
        const auto a = quintptr(objectFromVariant(left));
        const auto b = quintptr(objectFromVariant(right));
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Values of one remaining kind that ns::compareValues() could not order tie here, and the
    // stable sort then keeps their input order.
    return 0;
}

QVariant valueAtKey(const QVariant &object, const QString &key)
{
    return key.isEmpty() ? object : valueForKeyPath(object, key);
}

} // namespace

SortDescriptor::SortDescriptor(QString key, bool ascending, Comparator comparator)
    : m_key(std::move(key))
    , m_ascending(ascending)
    , m_comparator(comparator)
{
}

namespace
{

const QString kSortDescriptorClassName = QStringLiteral("SortDescriptor");
// Registration runs during static initialisation. The name has to be defined above it, since
// variables of one source file are initialised in the order they are written.
const bool sortDescriptorClassRegistered = KeyedArchive::registerClass<SortDescriptor>(kSortDescriptorClassName);

} // namespace

// Members are assigned after the checks, so an early return leaves the defaults: empty key,
// ascending, Compare. The key is the one entry read without Presence::Required; without a decoded
// value it becomes empty, which means comparing the values themselves.
SortDescriptor::SortDescriptor(KeyedUnarchiver &unarchiver)
{
    const std::optional<QString> key = unarchiver.decodeString(KeyEntry);
    const std::optional<bool> ascending = unarchiver.decodeBool(AscendingEntry, KeyedUnarchiver::Presence::Required);
    const std::optional<QString> comparator
        = unarchiver.decodeString(ComparatorEntry, KeyedUnarchiver::Presence::Required);
    if (!ascending || !comparator)
        return;
    if (*comparator != CompareName && *comparator != LocalizedCaseInsensitiveCompareName) {
        unarchiver.failWithReason(QStringLiteral("Unknown sort comparator \"%1\".").arg(*comparator));
        return;
    }
    m_key = key.value_or(QString());
    m_ascending = *ascending;
    m_comparator = *comparator == CompareName ? Comparator::Compare : Comparator::LocalizedCaseInsensitiveCompare;
}

QString SortDescriptor::className() const
{
    Q_ASSERT(sortDescriptorClassRegistered);
    return kSortDescriptorClassName;
}

void SortDescriptor::encodeWithCoder(KeyedArchiver &archiver) const
{
    archiver.encodeString(m_key, KeyEntry);
    archiver.encodeBool(m_ascending, AscendingEntry);
    archiver.encodeString(
        m_comparator == Comparator::Compare ? CompareName : LocalizedCaseInsensitiveCompareName, ComparatorEntry);
}

SortDescriptor SortDescriptor::sortDescriptorWithKey(const QString &key, bool ascending, Comparator comparator)
{
    return SortDescriptor(key, ascending, comparator);
}

SortDescriptor SortDescriptor::reversedSortDescriptor() const
{
    return SortDescriptor(m_key, !m_ascending, m_comparator);
}

int SortDescriptor::compareObject(const QVariant &left, const QVariant &right) const
{
    return compareValues(valueAtKey(left, m_key), valueAtKey(right, m_key));
}

int SortDescriptor::compareValues(const QVariant &left, const QVariant &right) const
{
    int order = 0;
    // Nil is settled before the other branches, so they see real values: nil against 5 gives 0 - 1
    // = -1, and two nils tie.
    if (isNil(left) || isNil(right)) {
        order = int(!isNil(left)) - int(!isNil(right));
    } else if (m_comparator == Comparator::LocalizedCaseInsensitiveCompare && left.typeId() == QMetaType::QString
        && right.typeId() == QMetaType::QString) {
        // Folding makes "b" and "B" tie. If either side is not a string, the general comparison
        // below applies despite the comparator.
        order = sign(QString::localeAwareCompare(left.toString().toCaseFolded(), right.toString().toCaseFolded()));
    } else {
        // The qualification is needed: an unqualified call would find this member function
        // instead.
        const std::optional<int> compared = ns::compareValues(left, right);
        order = compared ? *compared : orderOfIncomparable(left, right);
    }
    return m_ascending ? order : -order;
}

QString SortDescriptor::description() const
{
    return QStringLiteral("(%1, %2, %3)")
        .arg(m_key, m_ascending ? QStringLiteral("ascending") : QStringLiteral("descending"),
            m_comparator == Comparator::Compare ? CompareName : LocalizedCaseInsensitiveCompareName);
}

bool SortDescriptor::operator==(const SortDescriptor &other) const
{
    return m_key == other.m_key && m_ascending == other.m_ascending && m_comparator == other.m_comparator;
}

int compareWithDescriptors(const QVariant &left, const QVariant &right, const QList<SortDescriptor> &descriptors)
{
    for (const SortDescriptor &descriptor : descriptors) {
        if (const int order = descriptor.compareObject(left, right))
            return order;
    }
    return 0;
}

// Sorts positions rather than objects, so callers can apply the result to a parallel list: single
// keys 3, 1, 2 give indexes 1, 2, 0.
std::vector<qsizetype> sortedIndexes(const QVariantList &objects, const QList<SortDescriptor> &descriptors)
{
    std::vector<qsizetype> indexes(size_t(objects.size()));
    std::iota(indexes.begin(), indexes.end(), 0);
    if (descriptors.isEmpty())
        return indexes;

    // Key paths can be long walks through the graph; read each object's keys once.
    std::vector<QVariantList> keys;
    keys.reserve(size_t(objects.size()));
    for (const QVariant &object : objects) {
        QVariantList values;
        values.reserve(descriptors.size());
        for (const SortDescriptor &descriptor : descriptors)
            values.append(valueAtKey(object, descriptor.key()));
        keys.push_back(std::move(values));
    }
    // Indexes move but the keys stay put, so keys[n] belongs to input object n throughout, and its
    // entry i to descriptor i. A full tie must return false, as a strict ordering demands.
    std::stable_sort(indexes.begin(), indexes.end(), [&](qsizetype left, qsizetype right) {
        for (qsizetype i = 0; i < descriptors.size(); ++i) {
            if (const int order = descriptors.at(i).compareValues(keys[size_t(left)].at(i), keys[size_t(right)].at(i)))
                return order < 0;
        }
        return false;
    });
    return indexes;
}

QVariantList sortedArray(const QVariantList &objects, const QList<SortDescriptor> &descriptors)
{
    QVariantList sorted;
    sorted.reserve(objects.size());
    for (const qsizetype index : sortedIndexes(objects, descriptors))
        sorted.append(objects.at(index));
    return sorted;
}

} // namespace ns
