#pragma once

#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/PredicateValues.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace ns
{

// Code, in CocoaErrorDomain, of a format string that does not parse, of arguments that do
// not match its placeholders, and of a predicate that has no stored form. The error's user
// info holds the offending position under PredicateErrorPositionKey when there is one.
inline constexpr qint64 FormattingError = 2048;
inline const QString PredicateErrorPositionKey = QStringLiteral("position");

enum class PredicateOperatorType {
    LessThan,
    LessThanOrEqualTo,
    GreaterThan,
    GreaterThanOrEqualTo,
    EqualTo,
    NotEqualTo,
    Matches,
    Like,
    BeginsWith,
    EndsWith,
    In,
    Contains,
    Between,
};

// What evaluating, writing and translating a comparison need to know of its operator, in one
// table: its symbol in a format string, the orders of the left value to the right for which
// an ordering operator holds, and the operator that says the same with the sides swapped.
struct PredicateOperatorTraits {
    const char *symbol;
    bool ordering = false;
    bool holdsWhenLess = false;
    bool holdsWhenEqual = false;
    bool holdsWhenGreater = false;
    // Empty when swapping the sides changes the meaning (CONTAINS is no IN the other way).
    std::optional<PredicateOperatorType> swapped;
};

const PredicateOperatorTraits &predicateOperatorTraits(PredicateOperatorType type);

enum class ComparisonPredicateModifier {
    Direct,
    Any,
    All,
};

enum class CompoundPredicateType {
    Not,
    And,
    Or,
};

// One side of a comparison. An immutable value: copies share their node.
class Expression
{
public:
    enum class Type {
        ConstantValue, // a QVariant: nil (invalid), a number, string, date, data, a list,
                       // or an object as ns::KeyValueCoding *
        EvaluatedObject, // SELF, the object the predicate is evaluated against
        Variable, // $NAME, replaced by substitution
        KeyPath, // a dotted key path, possibly with collection operators (@count)
    };

    // The constant nil.
    Expression() = default;

    static Expression expressionForConstantValue(const QVariant &value);
    static Expression expressionForEvaluatedObject();
    static Expression expressionForVariable(const QString &name);
    static Expression expressionForKeyPath(const QString &keyPath);

    Type expressionType() const;
    // Meaningful only for the matching type; empty otherwise.
    QVariant constantValue() const;
    QString variable() const;
    QString keyPath() const;
    // The key path split at its dots: "notes.@count" gives {"notes", "@count"}.
    QStringList keyPathComponents() const;

    // The value on `object`: a key path through valueForKeyPath, a variable from `bindings`
    // (nil with a warning when absent).
    QVariant expressionValueWithObject(const KeyValueCoding *object, const QVariantMap &bindings = {}) const;

    bool operator==(const Expression &other) const;
    bool operator!=(const Expression &other) const { return !(*this == other); }

private:
    struct Node;
    explicit Expression(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> m_node;

    friend class Predicate;
};

// A predicate tree: TRUEPREDICATE, FALSEPREDICATE, a comparison of two expressions, or a
// compound (AND, OR of any number of subpredicates, NOT of one). An immutable value: copies
// share their nodes. A default-constructed predicate is null, standing for "no predicate";
// parsing failures answer a null predicate with an error.
//
// In a keyed archive (class "Predicate") a predicate is its predicateFormat(); one without a
// stored form is written without it, with a warning, and so never unarchives.
class Predicate : public Coding
{
public:
    enum class Kind {
        Null,
        True,
        False,
        Comparison,
        Compound,
    };

    Predicate() = default;
    explicit Predicate(KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(KeyedArchiver &archiver) const override;

    // Parses `format`, taking one argument per placeholder in order: %@ (any value: a list for
    // IN, an object, nil), %K (a key path given as a string), %d %i %ld %lld (integers),
    // %f %lf (doubles). %% stands for a literal percent sign inside a quoted string. More or
    // fewer arguments than placeholders is an error and a warning: pass a list for %@ as
    // { QVariant(list) }, since { list } makes the list's elements the arguments.
    static Predicate predicateWithFormat(
        const QString &format, const QVariantList &arguments = {}, Error *error = nullptr);
    static Predicate predicateWithValue(bool value);
    static Predicate comparisonPredicate(const Expression &left, const Expression &right,
        ComparisonPredicateModifier modifier, PredicateOperatorType type, ComparisonPredicateOptions options = {});
    static Predicate andPredicateWithSubpredicates(const QList<Predicate> &subpredicates);
    static Predicate orPredicateWithSubpredicates(const QList<Predicate> &subpredicates);
    static Predicate notPredicateWithSubpredicate(const Predicate &subpredicate);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }

    // Comparison parts; meaningful only for Kind::Comparison.
    Expression leftExpression() const;
    Expression rightExpression() const;
    PredicateOperatorType predicateOperatorType() const;
    ComparisonPredicateModifier comparisonPredicateModifier() const;
    ComparisonPredicateOptions options() const;

    // Compound parts; meaningful only for Kind::Compound.
    CompoundPredicateType compoundPredicateType() const;
    QList<Predicate> subpredicates() const;

    // A null predicate matches everything, as a fetch without a predicate does.
    bool evaluateWithObject(const KeyValueCoding *object, const QVariantMap &substitutions = {}) const;

    // A copy with every $VARIABLE replaced by its constant from `variables`. A variable
    // missing from `variables` is an error (null predicate): a half-substituted predicate
    // would otherwise compare against nil without anyone noticing.
    Predicate predicateWithSubstitutionVariables(const QVariantMap &variables, Error *error = nullptr) const;

    // The canonical text: predicateWithFormat() of it gives an equal predicate. Object
    // constants (and values of types that have no literal) have no stored form: an error and
    // an empty string. A null predicate has no text either.
    QString predicateFormat(Error *error = nullptr) const;
    // For logs: like predicateFormat(), showing what cannot be stored as <...>.
    QString description() const;

    bool operator==(const Predicate &other) const;
    bool operator!=(const Predicate &other) const { return !(*this == other); }

private:
    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> m_node;
};

} // namespace ns

Q_DECLARE_METATYPE(ns::Predicate)
