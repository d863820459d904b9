/*
 * Turns a smart case's predicate and its list of sort descriptors into keyed archives and back.
 * Each transformer wraps the value in a small coding class that the archiver writes, and on the
 * way back unwraps what the unarchiver has built from the bytes. Relative dates leave the
 * predicate on encoding and are put back on decoding, so callers see the rule they stored. What
 * cannot be archived or read is logged and answered with an invalid QVariant. Registration ties
 * both archive class names and both transformer names to their classes.
 */
#include "model/RZSmartCaseValueTransformers.h"

#include "model/ModelLogging.h"
#include "model/RZRelativeDate.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"
#include "platform/foundation/KeyedArchive.h"

#include <QDebug>
#include <memory>
#include <vector>

namespace
{

// Functions rather than constants: registration may run before this file's statics exist.
QString storedPredicateClassName()
{
    return QStringLiteral("RZStoredPredicate");
}

QString storedSortDescriptorsClassName()
{
    return QStringLiteral("RZStoredSortDescriptors");
}

// These keys and the variable prefix below are part of the stored format: archives already written
// are read by them, so a changed key no longer finds its data. Unlike the class names, they are
// used only while encoding or decoding.
const QString kPredicateKey = QStringLiteral("predicate");
const QString kRelativeDatesKey = QStringLiteral("relativeDates");
const QString kSortDescriptorsKey = QStringLiteral("sortDescriptors");
// A predicate's text cannot hold a relative date; each stands in it as this variable and
// the index of the date in the list beside it.
const QString kRelativeDateVariablePrefix = QStringLiteral("RZRelativeDate_");
// Far more than any rule a person writes.
constexpr qsizetype kMaximumArchivedElements = 10000;

// The archived form of a rule: its text, with relative dates as variables, and the dates.
class StoredPredicate : public ns::Coding
{
public:
    explicit StoredPredicate(const ns::Predicate &predicate)
    {
        // Walks the rule's expressions and replaces the constants that are relative dates. The
        // first becomes RZRelativeDate_0 and the second RZRelativeDate_1; two equal dates get an
        // entry each.
        m_predicate = rz::predicateByMappingExpressions(predicate, [this](const ns::Expression &expression) {
            if (expression.expressionType() != ns::Expression::Type::ConstantValue
                || expression.constantValue().metaType() != QMetaType::fromType<RZRelativeDate>())
                return expression;
            m_relativeDates.push_back(
                std::make_unique<RZRelativeDate>(expression.constantValue().value<RZRelativeDate>()));
            // The date is already in the list here, so its index is the size less one.
            return ns::Expression::expressionForVariable(
                kRelativeDateVariablePrefix + QString::number(m_relativeDates.size() - 1));
        });
    }

    // Leaves the predicate null when decoding fails, which the reverse transformer takes as an
    // unreadable rule.
    explicit StoredPredicate(ns::KeyedUnarchiver &unarchiver)
    {
        std::unique_ptr<ns::Predicate> predicate
            = unarchiver.decodeObject<ns::Predicate>(kPredicateKey, ns::KeyedUnarchiver::Presence::Required);
        // Not required, unlike the predicate: encodeWithCoder leaves the key out when the rule
        // holds no relative date.
        auto dates = unarchiver.decodeObjects<RZRelativeDate>(kRelativeDatesKey, kMaximumArchivedElements);
        if (!predicate || unarchiver.hasFailed())
            return;
        if (dates)
            m_relativeDates = std::move(*dates);
        bool unknownDate = false;
        m_predicate = rz::predicateByMappingExpressions(*predicate, [&](const ns::Expression &expression) {
            // Variables without the prefix, such as $TWODAYSAGO, stay in the rule as they are.
            if (expression.expressionType() != ns::Expression::Type::Variable
                || !expression.variable().startsWith(kRelativeDateVariablePrefix))
                return expression;
            bool isNumber = false;
            // RZRelativeDate_1 gives index 1. With a list of one date only index 0 is valid, so
            // that name is refused, as is one whose rest is empty or not a number.
            const qsizetype index = expression.variable().mid(kRelativeDateVariablePrefix.size()).toLongLong(&isNumber);
            if (!isNumber || index < 0 || index >= qsizetype(m_relativeDates.size())) {
                // The mapping has to return some expression, so the problem is only noted here and
                // reported once the walk is over.
                unknownDate = true;
                return expression;
            }
            return ns::Expression::expressionForConstantValue(QVariant::fromValue(*m_relativeDates[size_t(index)]));
        });
        if (unknownDate) {
            unarchiver.failWithReason(QStringLiteral("A stored rule names a relative date it does not hold."));
            // Cleared as well, since the mapped rule still holds a variable that has no date to
            // stand for.
            m_predicate = {};
        }
    }

    QString className() const override { return storedPredicateClassName(); }

    void encodeWithCoder(ns::KeyedArchiver &archiver) const override
    {
        archiver.encodeObject(&m_predicate, kPredicateKey);
        if (!m_relativeDates.empty())
            archiver.encodeObjects(m_relativeDates, kRelativeDatesKey);
    }

    const ns::Predicate &predicate() const { return m_predicate; }

private:
    ns::Predicate m_predicate;
    std::vector<std::unique_ptr<RZRelativeDate>> m_relativeDates;
};

// Wraps the list in one object, since an archive is made from a single root.
class StoredSortDescriptors : public ns::Coding
{
public:
    explicit StoredSortDescriptors(const QList<ns::SortDescriptor> &descriptors)
    {
        for (const ns::SortDescriptor &descriptor : descriptors)
            m_descriptors.push_back(std::make_unique<ns::SortDescriptor>(descriptor));
    }

    explicit StoredSortDescriptors(ns::KeyedUnarchiver &unarchiver)
    {
        // Required, as encodeWithCoder writes this key unconditionally.
        auto descriptors = unarchiver.decodeObjects<ns::SortDescriptor>(
            kSortDescriptorsKey, kMaximumArchivedElements, ns::KeyedUnarchiver::Presence::Required);
        if (descriptors)
            m_descriptors = std::move(*descriptors);
    }

    QString className() const override { return storedSortDescriptorsClassName(); }

    void encodeWithCoder(ns::KeyedArchiver &archiver) const override
    {
        archiver.encodeObjects(m_descriptors, kSortDescriptorsKey);
    }

    QList<ns::SortDescriptor> descriptors() const
    {
        QList<ns::SortDescriptor> list;
        for (const auto &descriptor : m_descriptors)
            list.append(*descriptor);
        return list;
    }

private:
    std::vector<std::unique_ptr<ns::SortDescriptor>> m_descriptors;
};

} // namespace

QVariant RZPredicateValueTransformer::transformedValue(const QVariant &value) const
{
    const auto predicate = value.value<ns::Predicate>();
    // A QVariant of another type also gives a null predicate here, and is answered without a
    // warning.
    if (predicate.isNull())
        return {};
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(StoredPredicate(predicate), &error);
    if (data.isEmpty() || error) {
        qCWarning(lcModel).noquote() << "Cannot archive the rule" << predicate.description() << ":"
                                     << error.debugDescription();
        return {};
    }
    return data;
}

QVariant RZPredicateValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    ns::Error error;
    const std::unique_ptr<StoredPredicate> stored
        = ns::KeyedArchive::unarchivedObject<StoredPredicate>(value.toByteArray(), &error);
    if (!stored || stored->predicate().isNull()) {
        qCWarning(lcModel).noquote() << "A stored smart-case rule cannot be read:" << error.debugDescription();
        return {};
    }
    return QVariant::fromValue(stored->predicate());
}

QVariant RZSortDescriptorsValueTransformer::transformedValue(const QVariant &value) const
{
    const auto descriptors = value.value<QList<ns::SortDescriptor>>();
    // An empty list is stored as no value, so after a round trip it cannot be told from a missing
    // order.
    if (descriptors.isEmpty())
        return {};
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(StoredSortDescriptors(descriptors), &error);
    if (data.isEmpty() || error) {
        qCWarning(lcModel).noquote() << "Cannot archive a smart case's order:" << error.debugDescription();
        return {};
    }
    return data;
}

QVariant RZSortDescriptorsValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    ns::Error error;
    const std::unique_ptr<StoredSortDescriptors> stored
        = ns::KeyedArchive::unarchivedObject<StoredSortDescriptors>(value.toByteArray(), &error);
    if (!stored) {
        qCWarning(lcModel).noquote() << "A stored smart-case order cannot be read:" << error.debugDescription();
        return {};
    }
    return QVariant::fromValue(stored->descriptors());
}

bool RZSmartCaseValueTransformers::registerTransformers()
{
    // The lambda runs once, on the first call, and the language guards that against calls from
    // several threads. The archive classes come first, so a transformer that can be looked up
    // already has the classes it needs.
    static const bool registered = [] {
        ns::KeyedArchive::registerClass<StoredPredicate>(storedPredicateClassName());
        ns::KeyedArchive::registerClass<StoredSortDescriptors>(storedSortDescriptorsClassName());
        ns::ValueTransformer::setValueTransformer(
            std::make_shared<RZPredicateValueTransformer>(), RZPredicateValueTransformer::transformerName());
        ns::ValueTransformer::setValueTransformer(std::make_shared<RZSortDescriptorsValueTransformer>(),
            RZSortDescriptorsValueTransformer::transformerName());
        return true;
    }();
    return registered;
}
