/*
 * Translates a predicate tree and a list of sort descriptors into SQLite text, with user values
 * passed as bindings, and answers false or an empty string when something has no SQL form here.
 * The tree is walked depth first. Each comparison is brought to the shape key, operator, constant,
 * its key is resolved to a column expression, and the column's type then picks the SQL test. The
 * queried row is t0, and to-one joins made for one call are remembered in m_joined and reused by
 * later calls, so one translator must be given the same StoreQuery throughout. String tests that
 * SQL would answer differently call ns_compare, which registerFunctions() has to install on the
 * connection before such a statement is prepared.
 */
#include "platform/coredata/PredicateSQL.h"

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/PredicateValues.h"
#include "platform/sqlite/Statement.h"

#include <QByteArrayView>
#include <algorithm>
#include <optional>
#include <sqlite3.h>

namespace ns
{

namespace
{

// Goes by the type held, not by whether it could be converted, so a string "5" compared with an
// integer attribute makes the translation give up.
bool isNumberValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isSqlNull(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// Expects a value that passed isNumberValue(). Bools and the smaller integers all become 64-bit
// integers, so true binds as 1.
QVariant numberBinding(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    // For example, 9223372036854775807 still binds as an integer, while 9223372036854775808 binds
    // as a real.
    case QMetaType::ULongLong:
        // Beyond the signed range no stored integer can equal it; as a real it still orders.
        return value.toULongLong() > qulonglong(std::numeric_limits<qint64>::max()) ? QVariant(value.toDouble())
                                                                                    : QVariant(value.toLongLong());
    default:
        return value.toLongLong();
    }
}

bool isOrdering(PredicateOperatorType type)
{
    return predicateOperatorTraits(type).ordering;
}

// SQL's own operator for an ordering or an equality test; IS and IS NOT treat NULL as a value.
QString sqlOperator(PredicateOperatorType type)
{
    if (type == PredicateOperatorType::EqualTo)
        return QStringLiteral("IS");
    if (type == PredicateOperatorType::NotEqualTo)
        return QStringLiteral("IS NOT");
    // There is no check here that the symbol is valid SQL, so callers first make sure that the
    // operator is an equality or an ordering.
    return QString::fromLatin1(predicateOperatorTraits(type).symbol);
}

bool isEquality(PredicateOperatorType type)
{
    return type == PredicateOperatorType::EqualTo || type == PredicateOperatorType::NotEqualTo;
}

// Lengths come from SQLite rather than from a terminator, so text and blobs with embedded zero
// bytes arrive whole. SQL NULL becomes an invalid variant.
QVariant variantFromSql(sqlite3_value *value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return sqlite3_value_double(value);
    case SQLITE_TEXT:
        return sql::textFromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_value_blob(value)), sqlite3_value_bytes(value));
    default:
        return {};
    }
}

bool isAscii(const char *text, int size)
{
    // Where char is signed, a byte above 0x7F would be negative without the cast and would pass as
    // ASCII.
    return std::all_of(text, text + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// SQLite calls this when it drops the cached pattern, so it has to match the new QByteArray in
// asciiContains().
void deleteFoldedPattern(void *pattern)
{
    delete static_cast<QByteArray *>(pattern);
}

// CONTAINS, the test of every search, runs once for each row: the folded pattern is kept for
// the statement, and ASCII text is searched as bytes. Folding leaves ASCII text ASCII (it has
// no marks to drop, and its case folding is its lower case), so the answer is the one of
// in-memory evaluation. Null for text that needs the full folding.
std::optional<bool> asciiContains(
    sqlite3_context *context, sqlite3_value **arguments, ComparisonPredicateOptions options)
{
    // A NULL column or a value that is not text is left to the full evaluation in
    // compareFunction().
    if (sqlite3_value_type(arguments[2]) != SQLITE_TEXT || sqlite3_value_type(arguments[3]) != SQLITE_TEXT)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[2]));
    const int size = sqlite3_value_bytes(arguments[2]);
    // Only the searched text has to be ASCII. A folded pattern with other bytes is simply not
    // found in it, which is the right answer.
    if (!isAscii(text, size))
        return std::nullopt;
    // Keeps this call's own copy of the pattern alive, because SQLite may free the cached one as
    // soon as it is handed over.
    QByteArray folded;
    // The slot number is the index of the pattern argument. The cached bytes depend on the options
    // too, which is sound because translateStringComparison() writes the options into the SQL as a
    // literal, the same for every row.
    const auto *pattern = static_cast<const QByteArray *>(sqlite3_get_auxdata(context, 3));
    if (!pattern) {
        folded = foldedString(variantFromSql(arguments[3]).toString(), options).toUtf8();
        // Kept only while the pattern is a constant of the statement.
        sqlite3_set_auxdata(context, 3, new QByteArray(folded), &deleteFoldedPattern);
        pattern = &folded;
    }
    const QByteArrayView view(text, size);
    // The pattern is folded already, so only the text is lowered here: with the case option, "ELL"
    // is kept as "ell" and is found in "Hello" as "hello". Ignoring diacritics alone needs no work
    // on ASCII text, and that case is searched without a copy.
    if (options.testFlag(ComparisonPredicateOption::CaseInsensitive))
        return view.toByteArray().toLower().contains(*pattern);
    return view.contains(*pattern);
}

// ns_compare(operator, options, left, right): the comparison exactly as in-memory evaluation
// makes it, so that both paths agree on folding, LIKE patterns and string order.
void compareFunction(sqlite3_context *context, int, sqlite3_value **arguments)
{
    // The first two arguments are the enum and flag values that translateStringComparison()
    // printed as integers, so both ends have to use the same numbering.
    const auto type = static_cast<PredicateOperatorType>(sqlite3_value_int(arguments[0]));
    const ComparisonPredicateOptions options = ComparisonPredicateOptions::fromInt(sqlite3_value_int(arguments[1]));
    if (type == PredicateOperatorType::Contains) {
        if (const std::optional<bool> found = asciiContains(context, arguments, options)) {
            sqlite3_result_int(context, *found ? 1 : 0);
            return;
        }
    }
    // Both sides are constants, so the evaluation needs no object and is given none.
    const Predicate comparison
        = Predicate::comparisonPredicate(Expression::expressionForConstantValue(variantFromSql(arguments[2])),
            Expression::expressionForConstantValue(variantFromSql(arguments[3])), ComparisonPredicateModifier::Direct,
            type, options);
    // The result is 0 or 1 on both paths and never NULL, so a NOT around the call flips it
    // correctly even for a NULL column.
    sqlite3_result_int(context, comparison.evaluateWithObject(nullptr) ? 1 : 0);
}

// Keeps the joins in the order they were made, since a later join may refer to the alias of an
// earlier one.
void appendJoins(const QStringList &joins, StoreQuery *query)
{
    if (!joins.isEmpty())
        query->joinSql += (query->joinSql.isEmpty() ? QString() : QStringLiteral(" ")) + joins.join(QLatin1Char(' '));
}

} // namespace

// The entity is looked up again by name in the store's own model, so that the properties walked
// from here belong to that model. The lookup may give null, in which case translate() and
// columnForKeyPath() give up.
PredicateSQL::PredicateSQL(const PersistentStore &store, const EntityDescription *entity)
    : m_store(store)
    , m_entity(store.model().entityNamed(entity->name()))
{
}

bool PredicateSQL::registerFunctions(sqlite3 *connection)
{
    // The function is declared deterministic, which lets SQLite reuse a result for equal
    // arguments; it must therefore depend on nothing but its four arguments.
    return sqlite3_create_function_v2(connection, "ns_compare", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
               &compareFunction, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

// The counter is not wound back when a translation fails, so gaps in the numbering are normal and
// a name is not handed out twice.
QString PredicateSQL::newAlias()
{
    return QStringLiteral("t%1").arg(++m_aliasCount);
}

bool PredicateSQL::translate(const Predicate &predicate, StoreQuery *query)
{
    if (!m_entity)
        return false;
    // A null predicate selects everything: the query gets no condition at all.
    if (predicate.isNull())
        return true;
    QStringList joins;
    // Joins, text and bindings are built in locals and committed only on success, so a false
    // return leaves both the query and m_joined as they were.
    JoinedAliases joined = m_joined;
    QString sql;
    QVariantList bindings;
    if (!translateNode(predicate, { m_entity, QStringLiteral("t0"), &joins, &joined }, &sql, &bindings))
        return false;
    appendJoins(joins, query);
    m_joined = joined;
    query->whereSql = sql;
    // The joins contain no placeholders, so these values line up with the question marks of the
    // condition in order. The condition replaces an earlier one, while bindings are added to those
    // already there.
    query->bindings += bindings;
    return true;
}

bool PredicateSQL::translateNode(const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings)
{
    switch (predicate.kind()) {
    // A null predicate nested in a compound counts as true.
    case Predicate::Kind::Null:
    case Predicate::Kind::True:
        *sql = QStringLiteral("1");
        return true;
    case Predicate::Kind::False:
        *sql = QStringLiteral("0");
        return true;
    case Predicate::Kind::Comparison:
        return translateComparison(predicate, scope, sql, bindings);
    case Predicate::Kind::Compound:
        break;
    }
    QStringList parts;
    // The copy shares the join lists with its parent; only the negation flag is its own.
    Scope inner = scope;
    // Tracks whether the number of enclosing NOTs is odd. Comparisons use it to choose a form that
    // does not yield NULL, because NOT NULL is still NULL and would drop the row. Two nested NOTs
    // bring the flag back to its former value.
    if (predicate.compoundPredicateType() == CompoundPredicateType::Not)
        inner.negated = !scope.negated;
    for (const Predicate &subpredicate : predicate.subpredicates()) {
        QString part;
        // Values are appended in the order the parts are visited, which is the order of their
        // question marks in the joined text. On failure some may be left behind, and translate()
        // discards them.
        if (!translateNode(subpredicate, inner, &part, bindings))
            return false;
        // Each part gets its own parentheses, so that an OR inside an AND, or anything under a
        // NOT, keeps its grouping.
        parts.append(QLatin1Char('(') + part + QLatin1Char(')'));
    }
    switch (predicate.compoundPredicateType()) {
    case CompoundPredicateType::Not:
        if (parts.size() != 1)
            return false;
        *sql = QStringLiteral("NOT ") + parts.first();
        return true;
    // An empty AND is true and an empty OR is false, the neutral value of each.
    case CompoundPredicateType::And:
        *sql = parts.isEmpty() ? QStringLiteral("1") : parts.join(QLatin1String(" AND "));
        return true;
    case CompoundPredicateType::Or:
        *sql = parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1String(" OR "));
        return true;
    }
    return false;
}

// Follows to-one relationships from the scope's row and returns the column of the last component,
// or an empty string on failure. From t0, "author.city.name" could join t1 for author and t2 for
// city, then give the name column of t2. Joins made before a failing component stay in the scope's
// lists, so callers pass lists they can throw away.
QString PredicateSQL::resolve(const QStringList &components, const Scope &scope, const PropertyDescription **property)
{
    const EntityDescription *entity = scope.entity;
    QString alias = scope.alias;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const PropertyDescription *step = entity->propertyNamed(components.at(i));
        if (!step)
            return {};
        const auto *relationship
            = step->isRelationship() ? static_cast<const RelationshipDescription *>(step) : nullptr;
        // A to-many has no single value per row; only ANY and @count can handle it.
        if (relationship && relationship->isToMany())
            return {};
        // The last component may itself be a to-one relationship. It is then not joined, and its
        // own column, which holds the destination's key, is returned.
        if (i == components.size() - 1) {
            *property = step;
            return m_store.columnSql(step, alias);
        }
        if (!relationship)
            return {};
        alias = joinedAlias(relationship, alias, scope);
        entity = relationship->destinationEntity();
    }
    return {};
}

QString PredicateSQL::joinedAlias(const RelationshipDescription *relationship, const QString &alias, const Scope &scope)
{
    // The key is the starting alias plus the relationship, such as "t0.author", so two paths
    // through the same relationship share one join, while the same name reached from another alias
    // gets its own.
    const QString key = alias + QLatin1Char('.') + relationship->name();
    if (const auto found = scope.joined->constFind(key); found != scope.joined->cend())
        return found.value();
    const QString joined = newAlias();
    // A LEFT JOIN keeps rows whose relationship is nil. An inner join would drop them before a
    // negated or nil test could accept them.
    scope.joins->append(QStringLiteral("LEFT JOIN %1 AS %2 ON %2.z_pk = %3")
                            .arg(StoreSchema::quoted(m_store.schema().tableFor(relationship->destinationEntity()).name),
                                joined, m_store.columnSql(relationship, alias)));
    scope.joined->insert(key, joined);
    return joined;
}

// Produces the two halves of a correlated subquery over the related rows: what to select from, and
// the condition that ties it to the outer row. It serves both ANY and @count.
bool PredicateSQL::toManySource(const RelationshipDescription *relationship, const Scope &outer, QString *fromSql,
    QString *linkSql, QString *innerAlias)
{
    const EntityDescription *destination = relationship->destinationEntity();
    const QString destinationTable = StoreSchema::quoted(m_store.schema().tableFor(destination).name);
    *innerAlias = newAlias();
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    // With a to-one inverse, the destination table itself holds the key of the outer row, so no
    // join table is involved.
    if (inverse && !inverse->isToMany()) {
        *fromSql = QStringLiteral("%1 AS %2").arg(destinationTable, *innerAlias);
        *linkSql = QStringLiteral("%1 = %2.z_pk").arg(m_store.columnSql(inverse, *innerAlias), outer.alias);
    } else if (const StoreSchema::JoinTable *join = m_store.schema().joinTableFor(relationship)) {
        // In the join table, src holds the key of the owning side and dst that of the other. Seen
        // from the owner, src is matched with the outer row and dst with the destination; from the
        // other side the two change places.
        const bool owner = join->owner == relationship;
        const QString joinAlias = newAlias();
        *fromSql = QStringLiteral("%1 AS %2 JOIN %3 AS %4 ON %4.z_pk = %2.%5")
                       .arg(StoreSchema::quoted(join->name), joinAlias, destinationTable, *innerAlias,
                           owner ? QStringLiteral("dst") : QStringLiteral("src"));
        *linkSql = QStringLiteral("%1.%2 = %3.z_pk")
                       .arg(joinAlias, owner ? QStringLiteral("src") : QStringLiteral("dst"), outer.alias);
    } else {
        return false;
    }
    return true;
}

// Becomes an EXISTS subquery. ANY tags.name = "x" looks for a related row linked to the outer one
// and applies name = "x" to it.
bool PredicateSQL::translateAny(
    const Predicate &predicate, const QStringList &components, const Scope &scope, QString *sql, QVariantList *bindings)
{
    // The to-many first, then a path inside its destination.
    const RelationshipDescription *toMany
        = components.isEmpty() ? nullptr : scope.entity->relationshipNamed(components.first());
    if (!toMany || !toMany->isToMany())
        return false;
    QString fromSql, linkSql, innerAlias;
    if (!toManySource(toMany, scope, &fromSql, &linkSql, &innerAlias))
        return false;
    // Joins needed inside the subquery belong to its own FROM clause and must not reach the outer
    // query or be reused by it, hence the separate lists.
    QStringList innerJoins;
    JoinedAliases innerJoined;
    // The outer negation is not passed on: EXISTS yields 0 or 1 even when its inner condition is
    // NULL, so a NOT outside it works as it is.
    const Scope inner { toMany->destinationEntity(), innerAlias, &innerJoins, &innerJoined };
    const QStringList rest = components.mid(1);
    // With nothing after the to-many, the related object itself is compared, as SELF within the
    // inner scope.
    const Expression left = rest.isEmpty() ? Expression::expressionForEvaluatedObject()
                                           : Expression::expressionForKeyPath(rest.join(QLatin1Char('.')));
    // The modifier is now Direct, so translating this comparison cannot come back here.
    const Predicate direct = Predicate::comparisonPredicate(left, predicate.rightExpression(),
        ComparisonPredicateModifier::Direct, predicate.predicateOperatorType(), predicate.options());
    QVariantList innerBindings;
    QString condition;
    if (!translateComparison(direct, inner, &condition, &innerBindings))
        return false;
    *sql = QStringLiteral("EXISTS (SELECT 1 FROM %1%2 WHERE %3 AND (%4))")
               .arg(fromSql, innerJoins.isEmpty() ? QString() : QLatin1Char(' ') + innerJoins.join(QLatin1Char(' ')),
                   linkSql, condition);
    *bindings += innerBindings;
    return true;
}

bool PredicateSQL::translateComparison(
    const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings)
{
    Expression keyExpression = predicate.leftExpression();
    Expression constantExpression = predicate.rightExpression();
    PredicateOperatorType type = predicate.predicateOperatorType();
    const auto isKey = [](const Expression &expression) {
        return expression.expressionType() == Expression::Type::KeyPath
            || expression.expressionType() == Expression::Type::EvaluatedObject;
    };

    if (predicate.comparisonPredicateModifier() == ComparisonPredicateModifier::All)
        return false;
    if (predicate.comparisonPredicateModifier() == ComparisonPredicateModifier::Any) {
        if (keyExpression.expressionType() != Expression::Type::KeyPath
            || constantExpression.expressionType() != Expression::Type::ConstantValue)
            return false;
        return translateAny(predicate, keyExpression.keyPathComponents(), scope, sql, bindings);
    }
    // With the constant on the left the sides are exchanged and the operator mirrored: 5 < age
    // becomes age > 5. An operator without a mirrored form is refused.
    if (!isKey(keyExpression) || constantExpression.expressionType() != Expression::Type::ConstantValue) {
        const std::optional<PredicateOperatorType> swapped = predicateOperatorTraits(type).swapped;
        if (!swapped || !isKey(constantExpression) || keyExpression.expressionType() != Expression::Type::ConstantValue)
            return false;
        std::swap(keyExpression, constantExpression);
        type = *swapped;
    }
    Comparison comparison { {}, nullptr, false, type, predicate.options(), constantExpression.constantValue() };
    if (!resolveComparedKey(keyExpression, scope, &comparison))
        return false;

    // A count has no property either, so it has to be ruled out before a missing property can be
    // read as SELF.
    const bool identity = !comparison.isCount && (!comparison.property || comparison.property->isRelationship());
    // Nil is settled first, so the translations below can rely on a constant that is not null.
    if (isSqlNull(comparison.constant))
        return translateNilComparison(comparison, sql);
    if (identity && type == PredicateOperatorType::In)
        return translateIdentityIn(comparison, scope, sql, bindings);
    if (identity)
        return translateIdentityComparison(comparison, scope, sql, bindings);
    if (type == PredicateOperatorType::In)
        return translateAttributeIn(comparison, sql, bindings);
    return translateAttributeComparison(comparison, scope, sql, bindings);
}

// Identity: SELF, a to-one relationship; or the @count of a to-many, or an attribute.
bool PredicateSQL::resolveComparedKey(const Expression &keyExpression, const Scope &scope, Comparison *comparison)
{
    if (keyExpression.expressionType() == Expression::Type::EvaluatedObject) {
        comparison->column = scope.alias + QStringLiteral(".z_pk");
        return true;
    }
    const QStringList components = keyExpression.keyPathComponents();
    // Only a count directly on the scope's entity is handled. A longer path ending in @count goes
    // to resolve(), which stops at the to-many.
    if (components.size() == 2 && components.last() == QLatin1String("@count")) {
        const RelationshipDescription *toMany = scope.entity->relationshipNamed(components.first());
        if (!toMany || !toMany->isToMany())
            return false;
        QString fromSql, linkSql, innerAlias;
        if (!toManySource(toMany, scope, &fromSql, &linkSql, &innerAlias))
            return false;
        // The subquery stands in for a column. It gives 0 when nothing is related, never NULL.
        comparison->column = QStringLiteral("(SELECT count(*) FROM %1 WHERE %2)").arg(fromSql, linkSql);
        comparison->isCount = true;
        return true;
    }
    comparison->column = resolve(components, scope, &comparison->property);
    return !comparison->column.isEmpty();
}

bool PredicateSQL::translateNilComparison(const Comparison &comparison, QString *sql)
{
    // A count is never nil, and an ordering or IN against nil is left untranslated.
    if (comparison.isCount || !isEquality(comparison.type))
        return false;
    *sql = comparison.column
        + (comparison.type == PredicateOperatorType::EqualTo ? QStringLiteral(" IS NULL")
                                                             : QStringLiteral(" IS NOT NULL"));
    return true;
}

bool PredicateSQL::translateIdentityIn(
    const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings)
{
    if (comparison.constant.typeId() != QMetaType::QVariantList)
        return false;
    // For SELF the candidates have to be of the scope's own entity; for a relationship, of its
    // destination.
    const EntityDescription *destination = comparison.property
        ? static_cast<const RelationshipDescription *>(comparison.property)->destinationEntity()
        : scope.entity;
    QStringList marks;
    for (const QVariant &element : comparison.constant.toList()) {
        auto *object = dynamic_cast<ManagedObject *>(objectFromVariant(element));
        if (!object)
            return false;
        // Objects not saved in this store, or of another table, are referred to by no row
        // here; the same key in another table must not match.
        const ManagedObjectID &id = object->objectID();
        // Such an element is skipped, not treated as a failure: a list of three objects with one
        // unsaved gives IN (?, ?). Entities are compared by their root, so a sub-entity still
        // matches.
        if (id.isTemporaryID() || id.storeIdentifier() != m_store.identifier()
            || object->entity()->rootEntity()->name() != destination->rootEntity()->name())
            continue;
        marks.append(QStringLiteral("?"));
        bindings->append(id.primaryKey());
    }
    // Guarded as the attribute form is: NOT must flip a nil to true.
    *sql = marks.isEmpty()
        ? QStringLiteral("0")
        : QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))").arg(comparison.column, marks.join(QLatin1String(", ")));
    return true;
}

bool PredicateSQL::translateIdentityComparison(
    const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings)
{
    if (!isEquality(comparison.type))
        return false;
    auto *object = dynamic_cast<ManagedObject *>(objectFromVariant(comparison.constant));
    if (!object)
        return false;
    // An object not saved in this store is referred to by no row here.
    const ManagedObjectID &id = object->objectID();
    // An unsaved or foreign object is bound as -1 below. This relies on no row having that key:
    // equality then finds nothing, and inequality holds for every row, including those with nil.
    const bool stored = !id.isTemporaryID() && id.storeIdentifier() == m_store.identifier();
    // The key bound is never NULL, so outside a NOT = answers as IS does, and it lets SQLite
    // drive a join along a key path from the index instead of scanning the whole table.
    const bool plainEquality = comparison.type == PredicateOperatorType::EqualTo && !scope.negated;
    *sql = comparison.column
        + (plainEquality ? QStringLiteral(" = ?")
                         : QLatin1Char(' ') + sqlOperator(comparison.type) + QStringLiteral(" ?"));
    bindings->append(stored ? id.primaryKey() : qint64(-1));
    return true;
}

bool PredicateSQL::translateAttributeIn(const Comparison &comparison, QString *sql, QVariantList *bindings)
{
    if (comparison.constant.typeId() != QMetaType::QVariantList || comparison.isCount)
        return false;
    // The cast holds because relationships and SELF have gone to translateIdentityIn() and counts
    // were refused just above.
    const auto *attribute = static_cast<const AttributeDescription *>(comparison.property);
    QStringList marks;
    // Collected aside, so that an unsuitable element further on leaves the caller's bindings
    // untouched.
    QVariantList values;
    for (const QVariant &element : comparison.constant.toList()) {
        // A NULL in the list would turn every failed match into NULL instead of false.
        if (isSqlNull(element))
            return false;
        // Strings qualify only without options, as IN cannot fold case or diacritics. Other
        // attributes take numbers only, and dates, binary data and transformables are refused. One
        // unsuitable element gives up the whole comparison.
        const bool fits = attribute->attributeType() == AttributeType::String
            ? element.typeId() == QMetaType::QString && !comparison.options
            : attribute->attributeType() != AttributeType::Date && attribute->attributeType() != AttributeType::Binary
                && attribute->attributeType() != AttributeType::Transformable && isNumberValue(element);
        if (!fits)
            return false;
        marks.append(QStringLiteral("?"));
        values.append(attribute->attributeType() == AttributeType::String ? element : numberBinding(element));
    }
    // Guarded so that a nil never makes the condition NULL, which NOT would not flip.
    *sql = marks.isEmpty()
        ? QStringLiteral("0")
        : QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))").arg(comparison.column, marks.join(QLatin1String(", ")));
    *bindings += values;
    return true;
}

bool PredicateSQL::translateAttributeComparison(
    const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings)
{
    // A count has no property to cast, so it is tested first and compared as an integer.
    const AttributeType attributeType = comparison.isCount
        ? AttributeType::Integer64
        : static_cast<const AttributeDescription *>(comparison.property)->attributeType();
    switch (attributeType) {
    case AttributeType::String:
        return translateStringComparison(comparison, sql, bindings);
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Float:
    case AttributeType::Double:
    case AttributeType::Date:
        return translateOrderedComparison(comparison, attributeType == AttributeType::Date, scope, sql, bindings);
    case AttributeType::Binary:
        // Blobs are compared byte for byte, and only for equality.
        if (comparison.constant.typeId() != QMetaType::QByteArray || !isEquality(comparison.type))
            return false;
        *sql = comparison.column + QLatin1Char(' ') + sqlOperator(comparison.type) + QStringLiteral(" ?");
        bindings->append(comparison.constant);
        return true;
    case AttributeType::Transformable:
        return false;
    }
    return false;
}

// Plain equality compares in SQL; anything else goes through ns_compare, which compares as
// in-memory evaluation does.
bool PredicateSQL::translateStringComparison(const Comparison &comparison, QString *sql, QVariantList *bindings)
{
    if (comparison.constant.typeId() != QMetaType::QString)
        return false;
    // Any option, even with plain equality, needs folding and so takes the function call.
    if (!comparison.options && isEquality(comparison.type)) {
        *sql = comparison.column + QLatin1Char(' ') + sqlOperator(comparison.type) + QStringLiteral(" ?");
    } else {
        switch (comparison.type) {
        case PredicateOperatorType::EqualTo:
        case PredicateOperatorType::NotEqualTo:
        case PredicateOperatorType::LessThan:
        case PredicateOperatorType::LessThanOrEqualTo:
        case PredicateOperatorType::GreaterThan:
        case PredicateOperatorType::GreaterThanOrEqualTo:
        case PredicateOperatorType::Like:
        case PredicateOperatorType::BeginsWith:
        case PredicateOperatorType::EndsWith:
        case PredicateOperatorType::Contains:
            break;
        // An operator not listed has no translation for strings.
        default:
            return false;
        }
        *sql = QStringLiteral("ns_compare(%1, %2, %3, ?)")
                   .arg(int(comparison.type))
                   .arg(comparison.options.toInt())
                   .arg(comparison.column);
    }
    // Both forms hold exactly one question mark, because the operator and options are printed into
    // the text.
    bindings->append(comparison.constant);
    return true;
}

// Numbers, flags and dates (as milliseconds) compare as SQL's own values.
bool PredicateSQL::translateOrderedComparison(
    const Comparison &comparison, bool isDate, const Scope &scope, QString *sql, QVariantList *bindings)
{
    QVariant bound;
    if (isDate) {
        if (comparison.constant.typeId() != QMetaType::QDateTime)
            return false;
        // A moment one second after the epoch binds as 1000, whatever time zone the value carries.
        bound = comparison.constant.toDateTime().toMSecsSinceEpoch();
    } else {
        if (!isNumberValue(comparison.constant))
            return false;
        bound = numberBinding(comparison.constant);
    }
    const QString &column = comparison.column;
    // Equality uses IS, which never gives NULL. An ordering does: a NULL column < 5 is NULL, which
    // drops the row as it should, but under NOT it stays NULL and the row is lost. The guarded
    // form gives 0 there, which NOT turns into 1.
    if (isEquality(comparison.type))
        *sql = column + QLatin1Char(' ') + sqlOperator(comparison.type) + QStringLiteral(" ?");
    else if (isOrdering(comparison.type))
        *sql = scope.negated ? QStringLiteral("(%1 IS NOT NULL AND %1 %2 ?)").arg(column, sqlOperator(comparison.type))
                             : QStringLiteral("%1 %2 ?").arg(column, sqlOperator(comparison.type));
    else
        return false;
    bindings->append(bound);
    return true;
}

// Returns an empty string on failure and then leaves the query and m_joined unchanged. A path
// whose relationship was already joined by translate() gets the same alias and adds no second
// join.
QString PredicateSQL::columnForKeyPath(const QString &keyPath, StoreQuery *query, const PropertyDescription **property)
{
    if (!m_entity)
        return {};
    QStringList joins;
    JoinedAliases joined = m_joined;
    const QString column
        = resolve(keyPath.split(QLatin1Char('.')), { m_entity, QStringLiteral("t0"), &joins, &joined }, property);
    if (!column.isEmpty()) {
        appendJoins(joins, query);
        m_joined = joined;
    }
    return column;
}

// Meant for a to-one relationship of the queried entity, as it always joins from t0. If that join
// exists, its alias is returned and nothing is added.
QString PredicateSQL::joinToOne(const RelationshipDescription *relationship, StoreQuery *query)
{
    QStringList joins;
    const QString alias
        = joinedAlias(relationship, QStringLiteral("t0"), { m_entity, QStringLiteral("t0"), &joins, &m_joined });
    appendJoins(joins, query);
    return alias;
}

bool PredicateSQL::translateSortDescriptors(const QList<SortDescriptor> &descriptors, StoreQuery *query)
{
    if (descriptors.isEmpty())
        return true;
    // Work goes on in a copy, so the result is all or nothing: one key that SQL cannot order
    // leaves the query without any of these terms or their joins.
    StoreQuery candidate = *query;
    // The joins of a candidate that is given up are not the query's.
    const JoinedAliases joined = m_joined;
    const auto giveUp = [&] {
        m_joined = joined;
        return false;
    };
    QStringList terms;
    for (const SortDescriptor &descriptor : descriptors) {
        const PropertyDescription *property = nullptr;
        if (descriptor.comparator() != SortDescriptor::Comparator::Compare)
            return giveUp();
        const QString column = columnForKeyPath(descriptor.key(), &candidate, &property);
        // The column is tested first, because the property is set only when the path was resolved.
        if (column.isEmpty() || property->isRelationship())
            return giveUp();
        const AttributeType type = static_cast<const AttributeDescription *>(property)->attributeType();
        // Text orders by UTF-8 in SQL but by UTF-16 code units in memory; those differ.
        if (type == AttributeType::String || type == AttributeType::Binary || type == AttributeType::Transformable)
            return giveUp();
        terms.append(column + (descriptor.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
    }
    // The primary key breaks ties, so rows with equal sort values come back in a fixed order.
    terms.append(QStringLiteral("t0.z_pk"));
    *query = candidate;
    query->orderSql = terms.join(QLatin1String(", "));
    return true;
}

} // namespace ns
