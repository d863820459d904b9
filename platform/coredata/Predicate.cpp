/*
 * Builds, evaluates, prints, substitutes and compares trees of conditions on key-value coded
 * objects. The static factories make the nodes, which are const and shared, so a tree does not
 * change once built; they also keep null predicates out of compounds, so null can only be a whole
 * predicate. Evaluation walks down the tree, turns both expressions of a comparison into values
 * and hands them to compareOperands(). Archiving goes through text: Printer writes a tree and
 * PredicateParser reads it back, so the two must agree on literals and symbols. Substitution
 * rebuilds a tree through the same factories.
 */
#include "platform/coredata/Predicate.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/PredicateParser.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QtDebug>
#include <algorithm>
#include <cmath>

namespace ns
{

using namespace values;

namespace
{

// Equality of two constants as values of a predicate tree: stricter than valuesEqual()
// (a boolean is not the number 1, case always counts) so that equal trees print alike.
bool constantsEqual(const QVariant &left, const QVariant &right)
{
    // Nil is settled first: two nils are equal whatever form they take, and nil equals nothing
    // else. The tests below can then assume real values.
    if (isNil(left) || isNil(right))
        return isNil(left) && isNil(right);
    // Numbers are compared by value before the type ids are looked at, so an int and a long long
    // can be equal. A pair without an order gives an empty optional, which is not 0, and so counts
    // as unequal.
    if (isNumber(left) && isNumber(right)) {
        if (isBoolean(left) != isBoolean(right))
            return false;
        return compareValues(left, right) == 0;
    }
    if (isList(left) && isList(right)) {
        const QVariantList a = left.toList();
        const QVariantList b = right.toList();
        // The four-iterator form also compares lengths, so {1, 2} against {1, 2, 3} is false
        // without reading past the shorter list. Elements follow the same strict rule: {1, true}
        // differs from {1, 1}.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), constantsEqual);
    }
    // Objects are equal by identity: the pointers are compared, not what the objects hold.
    if (isObject(left) && isObject(right))
        return left.value<KeyValueCoding *>() == right.value<KeyValueCoding *>();
    // Keeps values of different types apart before QVariant's own comparison is asked.
    if (left.typeId() != right.typeId())
        return false;
    return left == right;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Expression

struct Expression::Node {
    Type type = Type::ConstantValue;
    // Filled for ConstantValue alone; the other types leave it invalid.
    QVariant value;
    // The name of a Variable or the dotted path of a KeyPath; empty for the other types.
    QString text;
};

Expression::Expression(std::shared_ptr<const Node> node)
    : m_node(std::move(node))
{
}

Expression Expression::expressionForConstantValue(const QVariant &value)
{
    // A string list is kept as a plain list so that every list compares and prints alike.
    const QVariant stored = value.typeId() == QMetaType::QStringList ? QVariant(value.toList()) : value;
    return Expression(std::make_shared<const Node>(Node { Type::ConstantValue, stored, {} }));
}

Expression Expression::expressionForEvaluatedObject()
{
    return Expression(std::make_shared<const Node>(Node { Type::EvaluatedObject, {}, {} }));
}

// The name is stored as given, without its $. It is not checked here; Printer rejects a name that
// is no identifier when the text is made.
Expression Expression::expressionForVariable(const QString &name)
{
    return Expression(std::make_shared<const Node>(Node { Type::Variable, {}, name }));
}

// Keeps the path as one string. keyPathComponents() splits it on demand, while evaluation passes
// it on whole.
Expression Expression::expressionForKeyPath(const QString &keyPath)
{
    return Expression(std::make_shared<const Node>(Node { Type::KeyPath, {}, keyPath }));
}

Expression::Type Expression::expressionType() const
{
    // A default-constructed expression has no node and counts as the constant nil. The other three
    // types therefore imply a node, which lets the accessors below use m_node without a null test.
    return m_node ? m_node->type : Type::ConstantValue;
}

QVariant Expression::constantValue() const
{
    // Here the node must be tested as well, because the type is ConstantValue even without one.
    return expressionType() == Type::ConstantValue && m_node ? m_node->value : QVariant();
}

QString Expression::variable() const
{
    return expressionType() == Type::Variable ? m_node->text : QString();
}

QString Expression::keyPath() const
{
    return expressionType() == Type::KeyPath ? m_node->text : QString();
}

QStringList Expression::keyPathComponents() const
{
    return expressionType() == Type::KeyPath ? m_node->text.split(QLatin1Char('.')) : QStringList();
}

QVariant Expression::expressionValueWithObject(const KeyValueCoding *object, const QVariantMap &bindings) const
{
    switch (expressionType()) {
    case Type::ConstantValue:
        return constantValue();
    case Type::EvaluatedObject:
        // SELF yields the object itself, wrapped as a variant, rather than one of its values.
        return variantFromObject(object);
    case Type::Variable: {
        const auto found = bindings.constFind(m_node->text);
        // The search is for the key, not for a usable value: a variable bound to nil is found and
        // returns nil without the warning below.
        if (found != bindings.constEnd())
            return *found;
        qCWarning(lcCoreData) << "Predicate variable" << m_node->text << "has no value; it counts as nil";
        return {};
    }
    case Type::KeyPath:
        // Without an object a key path gives nil, so the comparison still runs and the operator
        // decides what nil means.
        return object ? object->valueForKeyPath(m_node->text) : QVariant();
    }
    return {};
}

bool Expression::operator==(const Expression &other) const
{
    if (expressionType() != other.expressionType())
        return false;
    switch (expressionType()) {
    case Type::ConstantValue:
        return constantsEqual(constantValue(), other.constantValue());
    case Type::EvaluatedObject:
        return true;
    // Both sides have the same type here, and these two types always come with a node, so both
    // pointers can be followed. Text is compared exactly, with case.
    case Type::Variable:
    case Type::KeyPath:
        return m_node->text == other.m_node->text;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Predicate

struct Predicate::Node {
    // Each factory sets another kind, so Null in practice means that there is no node at all;
    // kind() reports it for an empty pointer.
    Kind kind = Kind::Null;
    // The fields from here to the options carry a comparison. Other kinds leave them at their
    // defaults, which the accessors then return.
    Expression left;
    Expression right;
    PredicateOperatorType operatorType = PredicateOperatorType::EqualTo;
    ComparisonPredicateModifier modifier = ComparisonPredicateModifier::Direct;
    ComparisonPredicateOptions options;
    CompoundPredicateType compoundType = CompoundPredicateType::And;
    // Used by compounds: exactly one entry for Not, two or more for And and Or, since
    // simplifiedCompound() dissolves shorter lists. None of the entries is null.
    QList<Predicate> subpredicates;
};

Predicate::Predicate(std::shared_ptr<const Node> node)
    : m_node(std::move(node))
{
}

namespace
{

const QString ArchivedClassName = QStringLiteral("Predicate");
const QString FormatKey = QStringLiteral("format");
// Registration happens as a side effect of initialising this constant. It must stay below
// ArchivedClassName, as constants in one source file are initialised in the order they are
// written.
const bool archivedClassRegistered = KeyedArchive::registerClass<Predicate>(ArchivedClassName);

} // namespace

Predicate::Predicate(KeyedUnarchiver &unarchiver)
{
    // When the text is missing the predicate stays null and nothing is parsed.
    const std::optional<QString> format = unarchiver.decodeString(FormatKey, KeyedUnarchiver::Presence::Required);
    if (!format)
        return;
    Error error;
    *this = predicateWithFormat(*format, {}, &error);
    // A failed parse shows as a null predicate, since no text stands for null. The parser's
    // message becomes the reason for the whole unarchiving to fail.
    if (isNull())
        unarchiver.failWithReason(error.localizedDescription());
}

QString Predicate::className() const
{
    Q_ASSERT(archivedClassRegistered);
    return ArchivedClassName;
}

void Predicate::encodeWithCoder(KeyedArchiver &archiver) const
{
    Error error;
    const QString format = predicateFormat(&error);
    // An empty text can only mean failure, because each kind that has a stored form prints at
    // least one word.
    if (format.isEmpty()) {
        qCWarning(lcCoreData).noquote() << "Predicate archived without its format:" << error.localizedDescription()
                                        << description();
        return;
    }
    archiver.encodeString(format, FormatKey);
}

Predicate Predicate::predicateWithFormat(const QString &format, const QVariantList &arguments, Error *error)
{
    return PredicateParser::parse(format, arguments, error);
}

Predicate Predicate::predicateWithValue(bool value)
{
    Node node;
    node.kind = value ? Kind::True : Kind::False;
    return Predicate(std::make_shared<const Node>(std::move(node)));
}

// Operands are not checked against the operator or the modifier. A mismatch, such as BETWEEN with
// a plain number on the right, is accepted here and evaluates to false later.
Predicate Predicate::comparisonPredicate(const Expression &left, const Expression &right,
    ComparisonPredicateModifier modifier, PredicateOperatorType type, ComparisonPredicateOptions options)
{
    Node node;
    node.kind = Kind::Comparison;
    node.left = left;
    node.right = right;
    node.modifier = modifier;
    node.operatorType = type;
    node.options = options;
    return Predicate(std::make_shared<const Node>(std::move(node)));
}

namespace
{

// AND of nothing holds and OR of nothing fails; one subpredicate stands for itself. Keeping
// the tree in this shape makes the printed form parse back to an equal tree.
template <typename Make>
Predicate simplifiedCompound(CompoundPredicateType type, QList<Predicate> subpredicates, const Make &make)
{
    // The empty case follows the rule for combining conditions: And gives TRUEPREDICATE, Or gives
    // FALSEPREDICATE. An And whose subpredicates were all null thus ends up true.
    if (subpredicates.isEmpty())
        return Predicate::predicateWithValue(type == CompoundPredicateType::And);
    // No compound node is made for a single entry, so an And of a null and one comparison returns
    // that comparison itself, and its kind() is Comparison.
    if (subpredicates.size() == 1)
        return subpredicates.first();
    return make(type, std::move(subpredicates));
}

} // namespace

Predicate Predicate::andPredicateWithSubpredicates(const QList<Predicate> &subpredicates)
{
    // A null predicate matches everything, so it adds nothing to an AND.
    QList<Predicate> kept;
    for (const Predicate &sub : subpredicates) {
        if (!sub.isNull())
            kept.append(sub);
    }
    // The node is built in a lambda because Node and the constructor taking it are private to
    // Predicate, out of reach of the free function simplifiedCompound(). The lambda is written
    // inside a member and so has access.
    return simplifiedCompound(
        CompoundPredicateType::And, std::move(kept), [](CompoundPredicateType type, QList<Predicate> subs) {
            Node node;
            node.kind = Kind::Compound;
            node.compoundType = type;
            node.subpredicates = std::move(subs);
            return Predicate(std::make_shared<const Node>(std::move(node)));
        });
}

Predicate Predicate::orPredicateWithSubpredicates(const QList<Predicate> &subpredicates)
{
    for (const Predicate &sub : subpredicates) {
        // Null matches everything, so one of them makes the whole Or true and the rest can be
        // dropped. An explicit TRUEPREDICATE is not null and stays in the tree as written.
        if (sub.isNull())
            return predicateWithValue(true);
    }
    return simplifiedCompound(
        CompoundPredicateType::Or, subpredicates, [](CompoundPredicateType type, QList<Predicate> subs) {
            Node node;
            node.kind = Kind::Compound;
            node.compoundType = type;
            node.subpredicates = std::move(subs);
            return Predicate(std::make_shared<const Node>(std::move(node)));
        });
}

Predicate Predicate::notPredicateWithSubpredicate(const Predicate &subpredicate)
{
    // The opposite of matching everything is matching nothing. Returning FALSEPREDICATE also keeps
    // null out of the compound.
    if (subpredicate.isNull())
        return predicateWithValue(false);
    Node node;
    node.kind = Kind::Compound;
    node.compoundType = CompoundPredicateType::Not;
    node.subpredicates = { subpredicate };
    return Predicate(std::make_shared<const Node>(std::move(node)));
}

Predicate::Kind Predicate::kind() const
{
    return m_node ? m_node->kind : Kind::Null;
}

Expression Predicate::leftExpression() const
{
    return m_node ? m_node->left : Expression();
}

Expression Predicate::rightExpression() const
{
    return m_node ? m_node->right : Expression();
}

PredicateOperatorType Predicate::predicateOperatorType() const
{
    return m_node ? m_node->operatorType : PredicateOperatorType::EqualTo;
}

ComparisonPredicateModifier Predicate::comparisonPredicateModifier() const
{
    return m_node ? m_node->modifier : ComparisonPredicateModifier::Direct;
}

ComparisonPredicateOptions Predicate::options() const
{
    return m_node ? m_node->options : ComparisonPredicateOptions();
}

CompoundPredicateType Predicate::compoundPredicateType() const
{
    return m_node ? m_node->compoundType : CompoundPredicateType::And;
}

QList<Predicate> Predicate::subpredicates() const
{
    return m_node ? m_node->subpredicates : QList<Predicate>();
}

const PredicateOperatorTraits &predicateOperatorTraits(PredicateOperatorType type)
{
    using Type = PredicateOperatorType;
    // In the order of the enumeration.
    static const PredicateOperatorTraits table[] = {
        { "<", true, true, false, false, Type::GreaterThan },
        { "<=", true, true, true, false, Type::GreaterThanOrEqualTo },
        { ">", true, false, false, true, Type::LessThan },
        { ">=", true, false, true, true, Type::LessThanOrEqualTo },
        { "==", false, false, false, false, Type::EqualTo },
        { "!=", false, false, false, false, Type::NotEqualTo },
        { "MATCHES", false, false, false, false, std::nullopt },
        { "LIKE", false, false, false, false, std::nullopt },
        { "BEGINSWITH", false, false, false, false, std::nullopt },
        { "ENDSWITH", false, false, false, false, std::nullopt },
        { "IN", false, false, false, false, std::nullopt },
        { "CONTAINS", false, false, false, false, std::nullopt },
        { "BETWEEN", false, false, false, false, std::nullopt },
    };
    // Catches an operator added at the end of the enumeration without a row here. It checks the
    // number of rows and not their order, so a new operator must go to the same position in both.
    static_assert(std::size(table) == std::size_t(Type::Between) + 1);
    return table[std::size_t(type)];
}

namespace
{

// Values without an order (nil among them) satisfy no ordering comparison.
bool holdsOrder(std::optional<int> order, PredicateOperatorType type)
{
    const PredicateOperatorTraits &traits = predicateOperatorTraits(type);
    // Operators that are not orderings are refused as well, so their unused flags in the table
    // never decide a result.
    if (!order || !traits.ordering)
        return false;
    // The sign of the order picks the flag. For 3 >= 3 the order is 0 and holdsWhenEqual of >= is
    // true; for 2 >= 3 it is negative and holdsWhenLess is false.
    return *order < 0 ? traits.holdsWhenLess : *order == 0 ? traits.holdsWhenEqual : traits.holdsWhenGreater;
}

bool compareOperands(
    const QVariant &left, const QVariant &right, PredicateOperatorType type, ComparisonPredicateOptions options)
{
    switch (type) {
    case PredicateOperatorType::EqualTo:
        return valuesEqual(left, right, options);
    case PredicateOperatorType::NotEqualTo:
        // An exact negation, so for a given pair of values and options exactly one of == and !=
        // holds, nil included.
        return !valuesEqual(left, right, options);
    case PredicateOperatorType::LessThan:
    case PredicateOperatorType::LessThanOrEqualTo:
    case PredicateOperatorType::GreaterThan:
    case PredicateOperatorType::GreaterThanOrEqualTo:
        return holdsOrder(compareValues(left, right, options), type);
    // The whole left string must match, since the pattern is anchored: the pattern ab does not
    // match abc. Only diacritics are folded in the text; case is left to the regular expression
    // option, because changing letters in the pattern could change its meaning, as \D and \d
    // differ.
    case PredicateOperatorType::Matches: {
        if (!isString(left) || !isString(right))
            return false;
        QRegularExpression expression(QRegularExpression::anchoredPattern(foldedString(
                                          right.toString(), options & ComparisonPredicateOption::DiacriticInsensitive)),
            options.testFlag(ComparisonPredicateOption::CaseInsensitive) ? QRegularExpression::CaseInsensitiveOption
                                                                         : QRegularExpression::NoPatternOption);
        // A bad pattern makes the comparison false instead of stopping the evaluation, so a NOT
        // around it becomes true.
        if (!expression.isValid()) {
            qCWarning(lcCoreData) << "MATCHES with an invalid regular expression:" << right.toString()
                                  << expression.errorString();
            return false;
        }
        return expression
            .match(foldedString(left.toString(), options & ComparisonPredicateOption::DiacriticInsensitive))
            .hasMatch();
    }
    case PredicateOperatorType::Like:
        return isString(left) && isString(right) && likeMatches(left.toString(), right.toString(), options);
    case PredicateOperatorType::BeginsWith:
        // Both sides are folded with the same options before the comparison, so [c] and [d] apply
        // to the prefix as much as to the text.
        return isString(left) && isString(right)
            && foldedString(left.toString(), options).startsWith(foldedString(right.toString(), options));
    case PredicateOperatorType::EndsWith:
        return isString(left) && isString(right)
            && foldedString(left.toString(), options).endsWith(foldedString(right.toString(), options));
    case PredicateOperatorType::Contains:
        // On a list this asks for an equal element; on a string it asks for a substring. For {1,
        // 2} CONTAINS 2 the second element decides, while a number on the left is neither list nor
        // string and gives false.
        if (isList(left)) {
            const QVariantList elements = left.toList();
            return std::any_of(elements.begin(), elements.end(),
                [&](const QVariant &element) { return valuesEqual(element, right, options); });
        }
        return isString(left) && isString(right)
            && foldedString(left.toString(), options).contains(foldedString(right.toString(), options));
    case PredicateOperatorType::In:
        // The mirror of CONTAINS: the right side is the collection or the longer string. A list on
        // the left is not taken apart but compared as one value with each element.
        if (isList(right)) {
            const QVariantList elements = right.toList();
            return std::any_of(elements.begin(), elements.end(),
                [&](const QVariant &element) { return valuesEqual(left, element, options); });
        }
        return isString(left) && isString(right)
            && foldedString(right.toString(), options).contains(foldedString(left.toString(), options));
    case PredicateOperatorType::Between: {
        const QVariantList bounds = right.toList();
        // The right side must be a list of exactly two bounds, lower first. The size test also
        // protects the two element accesses below.
        if (!isList(right) || bounds.size() != 2)
            return false;
        // Both ends are included: 5 BETWEEN {1, 5} passes the upper test with order 0. With the
        // bounds reversed as {5, 1}, 3 fails the first test and the result is false.
        return holdsOrder(compareValues(left, bounds[0], options), PredicateOperatorType::GreaterThanOrEqualTo)
            && holdsOrder(compareValues(left, bounds[1], options), PredicateOperatorType::LessThanOrEqualTo);
    }
    }
    return false;
}

} // namespace

bool Predicate::evaluateWithObject(const KeyValueCoding *object, const QVariantMap &substitutions) const
{
    switch (kind()) {
    case Kind::Null:
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    case Kind::Compound: {
        const QList<Predicate> &subs = m_node->subpredicates;
        // Subpredicates are evaluated in their stored order and the walk stops once the result is
        // known, so later key paths may not be read.
        const auto holds = [&](const Predicate &sub) { return sub.evaluateWithObject(object, substitutions); };
        switch (m_node->compoundType) {
        case CompoundPredicateType::And:
            return std::all_of(subs.begin(), subs.end(), holds);
        case CompoundPredicateType::Or:
            return std::any_of(subs.begin(), subs.end(), holds);
        case CompoundPredicateType::Not:
            return !std::all_of(subs.begin(), subs.end(), holds);
        }
        return false;
    }
    case Kind::Comparison:
        break;
    }

    // Only comparisons get this far, so m_node is set. The right side is computed once, and under
    // ANY and ALL each element is compared with that same value.
    const QVariant left = m_node->left.expressionValueWithObject(object, substitutions);
    const QVariant right = m_node->right.expressionValueWithObject(object, substitutions);
    // Without a modifier a list on the left stays whole, which is what operators such as CONTAINS
    // need.
    if (m_node->modifier == ComparisonPredicateModifier::Direct)
        return compareOperands(left, right, m_node->operatorType, m_node->options);

    // ANY and ALL look at each element; a nil collection has none, a single value is one.
    QVariantList elements;
    if (isList(left))
        elements = left.toList();
    else if (!isNil(left))
        elements = { left };
    const auto holds = [&](const QVariant &element) {
        return compareOperands(element, right, m_node->operatorType, m_node->options);
    };
    // With elements {1, 5} and > 4, ANY is true through 5 and ALL is false through 1. With no
    // elements ANY is false and ALL is true, so a nil collection satisfies ALL.
    if (m_node->modifier == ComparisonPredicateModifier::Any)
        return std::any_of(elements.begin(), elements.end(), holds);
    return std::all_of(elements.begin(), elements.end(), holds);
}

namespace
{

// Replaces a variable by a constant and returns any other expression unchanged. An unknown name
// goes into `missing` and the walk continues, so one call gathers all of them.
Expression substituted(const Expression &expression, const QVariantMap &variables, QStringList *missing)
{
    if (expression.expressionType() != Expression::Type::Variable)
        return expression;
    const auto found = variables.constFind(expression.variable());
    if (found == variables.constEnd()) {
        missing->append(expression.variable());
        return expression;
    }
    // Going through the factory turns a string list into a plain list, as for any other constant.
    // A variable bound to nil becomes the constant nil and does not count as missing.
    return Expression::expressionForConstantValue(*found);
}

// Rebuilds comparisons and compounds from the bottom up, keeping operator, modifier and options.
// The nodes of the source are left alone, since other predicates may share them.
Predicate substituted(const Predicate &predicate, const QVariantMap &variables, QStringList *missing)
{
    switch (predicate.kind()) {
    case Predicate::Kind::Comparison:
        return Predicate::comparisonPredicate(substituted(predicate.leftExpression(), variables, missing),
            substituted(predicate.rightExpression(), variables, missing), predicate.comparisonPredicateModifier(),
            predicate.predicateOperatorType(), predicate.options());
    case Predicate::Kind::Compound: {
        QList<Predicate> subs;
        for (const Predicate &sub : predicate.subpredicates())
            subs.append(substituted(sub, variables, missing));
        switch (predicate.compoundPredicateType()) {
        case CompoundPredicateType::And:
            return Predicate::andPredicateWithSubpredicates(subs);
        case CompoundPredicateType::Or:
            return Predicate::orPredicateWithSubpredicates(subs);
        case CompoundPredicateType::Not:
            return Predicate::notPredicateWithSubpredicate(subs.value(0));
        }
        return predicate;
    }
    // Null, true and false contain no variables, so the same node can be shared.
    default:
        return predicate;
    }
}

} // namespace

Predicate Predicate::predicateWithSubstitutionVariables(const QVariantMap &variables, Error *error) const
{
    QStringList missing;
    Predicate result = substituted(*this, variables, &missing);
    if (!missing.isEmpty()) {
        // A variable used twice is named once, in order of first use: A, B, A is reported as "A,
        // B".
        missing.removeDuplicates();
        setError(error,
            Error::withDescription(CocoaErrorDomain, FormattingError,
                QStringLiteral("No value for the predicate variables %1.").arg(missing.join(QStringLiteral(", ")))));
        // The partly replaced tree in `result` is dropped here; the caller gets a null predicate.
        return {};
    }
    return result;
}

namespace
{

// Prints the canonical text. When `strict`, a value without a literal stops the printing with
// an error; otherwise it shows as <...> for a log.
class Printer
{
public:
    explicit Printer(bool strict)
        : m_strict(strict)
    {
    }

    QString failure() const { return m_failure; }

    QString predicate(const Predicate &predicate)
    {
        switch (predicate.kind()) {
        case Predicate::Kind::Null:
            // The returned text is not needed, as the next line gives the same. The call is made
            // to record the reason, so that predicateFormat() fails for null.
            fail(QStringLiteral("A null predicate has no text."), QStringLiteral("<null>"));
            return QStringLiteral("<null>");
        case Predicate::Kind::True:
            return QStringLiteral("TRUEPREDICATE");
        case Predicate::Kind::False:
            return QStringLiteral("FALSEPREDICATE");
        case Predicate::Kind::Compound:
            return compound(predicate);
        case Predicate::Kind::Comparison:
            return comparison(predicate);
        }
        return {};
    }

private:
    QString compound(const Predicate &predicate)
    {
        QStringList parts;
        for (const Predicate &sub : predicate.subpredicates()) {
            // The parameter hides the method of the same name, hence the explicit this.
            const QString text = this->predicate(sub);
            // NOT binds tighter than AND and OR, so only those need parentheses.
            const bool grouped
                = sub.kind() == Predicate::Kind::Compound && sub.compoundPredicateType() != CompoundPredicateType::Not;
            // An And inside an And gets parentheses too, so the nesting of the tree stays visible
            // in the text. A Not inside an And is left bare, and a Not around an Or prints as NOT
            // (a OR b).
            parts.append(grouped ? QLatin1Char('(') + text + QLatin1Char(')') : text);
        }
        switch (predicate.compoundPredicateType()) {
        case CompoundPredicateType::Not:
            return QStringLiteral("NOT ") + parts.value(0);
        case CompoundPredicateType::And:
            return parts.join(QStringLiteral(" AND "));
        case CompoundPredicateType::Or:
            return parts.join(QStringLiteral(" OR "));
        }
        return {};
    }

    QString comparison(const Predicate &predicate)
    {
        QString text;
        if (predicate.comparisonPredicateModifier() == ComparisonPredicateModifier::Any)
            text += QStringLiteral("ANY ");
        else if (predicate.comparisonPredicateModifier() == ComparisonPredicateModifier::All)
            text += QStringLiteral("ALL ");
        // Writes left side, operator, options and right side in that order. SELF, In, both options
        // and the list 1, 2 give: SELF IN[cd] {1, 2}.
        text += expression(predicate.leftExpression());
        text += QLatin1Char(' ') + QLatin1StringView(predicateOperatorTraits(predicate.predicateOperatorType()).symbol);
        const ComparisonPredicateOptions options = predicate.options();
        if (options) {
            text += QLatin1Char('[');
            if (options.testFlag(ComparisonPredicateOption::CaseInsensitive))
                text += QLatin1Char('c');
            if (options.testFlag(ComparisonPredicateOption::DiacriticInsensitive))
                text += QLatin1Char('d');
            text += QLatin1Char(']');
        }
        text += QLatin1Char(' ') + expression(predicate.rightExpression());
        return text;
    }

    QString expression(const Expression &expression)
    {
        switch (expression.expressionType()) {
        case Expression::Type::ConstantValue:
            return value(expression.constantValue());
        case Expression::Type::EvaluatedObject:
            return QStringLiteral("SELF");
        case Expression::Type::Variable:
            // A name that is no identifier would not read back as the same variable, so strict
            // printing fails on it. A log still shows it.
            if (!PredicateParser::isIdentifier(expression.variable()))
                return fail(QStringLiteral("The variable name \"%1\" cannot be written.").arg(expression.variable()),
                    QLatin1Char('$') + expression.variable());
            return QLatin1Char('$') + expression.variable();
        case Expression::Type::KeyPath:
            return keyPath(expression);
        }
        return {};
    }

    QString keyPath(const Expression &expression)
    {
        QStringList components;
        // Each component is checked by itself. In notes.@count the second is an operator, so its
        // name is tested without the @ and the component is written as it is. A component that is
        // a reserved word gets a # in front, which keeps it from being read as a keyword.
        for (const QString &component : expression.keyPathComponents()) {
            if (component.startsWith(QLatin1Char('@')) && PredicateParser::isIdentifier(component.mid(1)))
                components.append(component);
            else if (!PredicateParser::isIdentifier(component))
                return fail(QStringLiteral("The key path \"%1\" cannot be written.").arg(expression.keyPath()),
                    expression.keyPath());
            else if (PredicateParser::isReservedWord(component))
                components.append(QLatin1Char('#') + component);
            else
                components.append(component);
        }
        return components.join(QLatin1Char('.'));
    }

    QString value(const QVariant &value)
    {
        if (isNil(value))
            return QStringLiteral("NIL");
        // Booleans are tested before numbers because they can pass as numbers too, as
        // constantsEqual() shows; true has to print as YES and not as 1. Integers likewise come
        // before the general number case, which would give them a decimal point.
        if (isBoolean(value))
            return value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
        if (isInteger(value)) {
            // Unsigned 64-bit values need their own path, since one above 9223372036854775807 does
            // not fit the signed type.
            if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
                return QString::number(value.toULongLong());
            return QString::number(value.toLongLong());
        }
        if (isNumber(value)) {
            const double number = value.toDouble();
            if (!std::isfinite(number))
                return fail(QStringLiteral("A number that is not finite cannot be written."), QString::number(number));
            // Always with a point or an exponent, so that it reads back as a double.
            QString text = QString::number(number, 'g', 17);
            // Seventeen significant digits are enough to restore any double exactly. The value 3.0
            // comes out as 3 and becomes 3.0, while 1e+20 already has its exponent and stays.
            if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
                text += QStringLiteral(".0");
            return text;
        }
        if (isString(value))
            return PredicateParser::quotedString(value.toString());
        if (value.typeId() == QMetaType::QDateTime) {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return fail(QStringLiteral("An invalid date cannot be written."), QStringLiteral("<invalid date>"));
            // Written in UTC with milliseconds, so the text names the same instant whatever time
            // zone the date was in. QDateTime compares instants, so the date read back can equal a
            // local one.
            return QStringLiteral("DATE(%1)")
                .arg(PredicateParser::quotedString(date.toUTC().toString(Qt::ISODateWithMs)));
        }
        if (value.typeId() == QMetaType::QByteArray)
            return QStringLiteral("DATA(%1)")
                .arg(PredicateParser::quotedString(QString::fromLatin1(value.toByteArray().toBase64())));
        // Elements are printed by this same method, so lists may nest. One element without a
        // literal makes strict printing of the whole predicate fail.
        if (isList(value)) {
            QStringList elements;
            for (const QVariant &element : value.toList())
                elements.append(this->value(element));
            return QLatin1Char('{') + elements.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        // A pointer has no meaning outside the running process, so it has no stored form; the
        // address is shown only to tell objects apart in a log.
        if (isObject(value))
            return fail(QStringLiteral("A predicate that compares with an object cannot be stored."),
                QStringLiteral("<object 0x%1>").arg(quintptr(value.value<KeyValueCoding *>()), 0, 16));
        return fail(QStringLiteral("A value of type %1 cannot be written in a predicate.")
                        .arg(QString::fromLatin1(value.typeName())),
            QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName())));
    }

    // Returns the replacement text so that callers can report and return in one statement.
    // Printing carries on afterwards, and predicateFormat() discards the text once a reason is
    // recorded.
    QString fail(const QString &reason, const QString &shown)
    {
        // The first reason is kept and later ones are ignored. A printer that is not strict
        // records none.
        if (m_strict && m_failure.isEmpty())
            m_failure = reason;
        return shown;
    }

    bool m_strict;
    QString m_failure;
};

} // namespace

QString Predicate::predicateFormat(Error *error) const
{
    Printer printer(true);
    const QString text = printer.predicate(*this);
    // The recorded reason decides, not the text, because a failed printing still returns its
    // replacement text.
    if (!printer.failure().isEmpty()) {
        setError(error, Error::withDescription(CocoaErrorDomain, FormattingError, printer.failure()));
        return {};
    }
    return text;
}

QString Predicate::description() const
{
    return Printer(false).predicate(*this);
}

bool Predicate::operator==(const Predicate &other) const
{
    // Copies share a node and are equal at once, and so are two null predicates, whose pointers
    // are both empty.
    if (m_node == other.m_node)
        return true;
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Null:
    case Kind::True:
    case Kind::False:
        return true;
    // Past the tests above the kinds are equal and not null, so both nodes exist.
    case Kind::Comparison:
        return m_node->operatorType == other.m_node->operatorType && m_node->modifier == other.m_node->modifier
            && m_node->options == other.m_node->options && m_node->left == other.m_node->left
            && m_node->right == other.m_node->right;
    // Subpredicates are compared pairwise in order, through this same operator. Thus a AND b is
    // not equal to b AND a, although both evaluate alike.
    case Kind::Compound:
        return m_node->compoundType == other.m_node->compoundType
            && m_node->subpredicates == other.m_node->subpredicates;
    }
    return false;
}

} // namespace ns
