/*
 * Holds five notes in two stacks and a table of format strings, each with its arguments and the
 * notes it has to match. A runner builds its objects from predicateFixture(), then goes through
 * predicateCases() and compares the answer for note i with entry i of the row's matches. The two
 * functions are tied by that position alone, so adding, removing or reordering a note means
 * editing every row. Both return one constant object that is built on the first call and shared by
 * all callers.
 */
#pragma once

// One table of predicates with the notes each one matches, for every path that evaluates
// predicates: in memory here, compiled to SQL against a store elsewhere. Both must give the
// same answers.
//
// The fixture is plain data over the test model (testdata/TestModel.json): stacks, and notes
// with their stack, tags and ordered facets. Whoever runs the table builds these objects in
// its own way and resolves the PredicateCaseObject arguments to them.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace ns
{

// An argument that stands for an object of the fixture: the object of `entity` ("Stack" or
// "Note") whose uniqueId is `uniqueId`.
struct PredicateCaseObject {
    // The key alone is not enough to find the object: rows that pass a Note where a Stack is
    // expected must match nothing, so the entity has to take part in the lookup.
    QString entity;
    QString uniqueId;
};

// Links are given by key or label, not by pointer. n1 and n5 both carry "apple" and so share one
// Tag, while the "Apple" of n4 is a second Tag because its case differs.
struct PredicateFixtureNote {
    QVariantMap attributes; // Note attributes by name; absent means nil
    QString stack; // uniqueId of its stack; empty for none
    QStringList tags; // labels of its tags; equal labels are one Tag object
    // A facet may lack an attribute as well: the single facet of n2 has no role, which is why `ANY
    // facets.role == NIL` matches that note.
    QList<QVariantMap> facets; // Facet attributes, in order
};

struct PredicateFixture {
    // Notes name their stack by this key, so a runner needs the stacks before it can link the
    // notes.
    QList<QVariantMap> stacks; // Stack attributes, each with a uniqueId
    QList<PredicateFixtureNote> notes;
};

struct PredicateCase {
    // The backslashes are escaped for C++ too. The row written A\\\\*B\\\\? reaches the parser as
    // A\\*B\\?, and its quoted-string rules reduce that to A\*B\?, a pattern in which the star and
    // the question mark stand for themselves, so only n5 matches.
    QString format;
    // Placeholders take these from left to right, one each, and a count that differs makes the
    // parse fail. A null QVariant stands for nil.
    QVariantList arguments;
    QList<bool> matches; // one per fixture note, in order
};

// Fixed to UTC, with noon as the default hour, so the value does not depend on the machine's time
// zone and two calls for one day are equal. `creationDate <= %@` with 10 January 2026 needs this:
// it has to include n1, whose date is that same instant.
inline QDateTime predicateCaseDate(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

inline const PredicateFixture &predicateFixture()
{
    static const PredicateFixture fixture = [] {
        PredicateFixture f;
        f.stacks = {
            { { "uniqueId", "S1" }, { "title", "Spanish" } },
            { { "uniqueId", "S2" }, { "title", "French" } },
        };
        // n1 has all the attributes used here, and the others leave some out: n4 has no title,
        // date or stack, n2 no serial or score, n3 neither tags nor facets. The serial of n1,
        // 10000000000, does not fit in 32 bits. The data of n5 is a single zero byte with an
        // explicit length, and it has to count as present in `data != NULL`.
        f.notes = {
            { { { "uniqueId", "n1" }, { "title", "Apple pie" }, { "isTrash", false }, { "level", 1 }, { "count", 3 },
                  { "serial", qint64(10000000000) }, { "score", 2.5 },
                  { "creationDate", predicateCaseDate(2026, 1, 10) }, { "data", QByteArray("\x01\x02", 2) } },
                "S1", { "apple", "fruit" },
                { { { "text", "front" }, { "role", "prompt" } }, { { "text", "Back" }, { "role", "answer" } } } },
            { { { "uniqueId", "n2" }, { "title", QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e") },
                  { "isTrash", false }, { "level", 0 }, { "count", 0 },
                  { "creationDate", predicateCaseDate(2026, 1, 12) } },
                "S1", { "dessert" }, { { { "text", "x" } } } },
            { { { "uniqueId", "n3" }, { "title", "banana" }, { "isTrash", true }, { "level", 2 }, { "count", 7 },
                  { "serial", qint64(5) }, { "score", -1.0 }, { "creationDate", predicateCaseDate(2025, 12, 31) } },
                "S2", {}, {} },
            { { { "uniqueId", "n4" }, { "isTrash", false }, { "level", 0 }, { "count", 1 }, { "score", 0.0 } }, {},
                { "Apple" }, { { { "text", QString::fromUtf8("\u00e9") }, { "role", "prompt" } } } },
            { { { "uniqueId", "n5" }, { "title", "A*B?" }, { "isTrash", false }, { "level", 1 }, { "count", 2 },
                  { "score", 100.0 }, { "creationDate", predicateCaseDate(2026, 2, 1) },
                  { "data", QByteArray(1, '\0') } },
                "S2", { "apple", "pineapple" },
                { { { "text", "a" }, { "role", "answer" } }, { { "text", "b" }, { "role", "answer" } },
                    { { "text", "c" }, { "role", "answer" } } } },
        };
        return f;
    }();
    return fixture;
}

// These values also occur inside list arguments, as in `SELF IN %@`, so resolving them means
// looking into lists and not just at the top level of the arguments.
inline QVariant predicateCaseObject(const QString &entity, const QString &uniqueId)
{
    return QVariant::fromValue(PredicateCaseObject { entity, uniqueId });
}

// Nil differs from every value but has no order: n4, without a title, matches `title != 'banana'`,
// and n2, without a score, matches neither `score < 1` nor `score > 0.5`. In SQL a comparison with
// NULL is neither true nor false, so a compiled query has to treat nil explicitly to agree with
// these rows.
inline const QList<PredicateCase> &predicateCases()
{
    // For n3, which has no tags, ALL is true and ANY is false. The option [d] ignores accents on
    // both sides, so 'pié' finds "Apple pie", while [c] alone does not. AND binds tighter than OR:
    // `isTrash = NO AND stack = NIL OR count = 7` matches n3 through its count, and parentheses
    // round the OR take it out again.
    static const QList<PredicateCase> cases = {
        // Equality, nil and booleans.
        { "uniqueId == %@", { "n2" }, { 0, 1, 0, 0, 0 } },
        { "uniqueId = 'n1' OR uniqueId = \"n3\"", {}, { 1, 0, 1, 0, 0 } },
        { "title = %@", { QVariant() }, { 0, 0, 0, 1, 0 } },
        { "title == nil", {}, { 0, 0, 0, 1, 0 } },
        { "title != NIL", {}, { 1, 1, 1, 0, 1 } },
        { "title != 'banana'", {}, { 1, 1, 0, 1, 1 } },
        { "data == NIL", {}, { 0, 1, 1, 1, 0 } },
        { "data != NULL", {}, { 1, 0, 0, 0, 1 } },
        { "TRUEPREDICATE", {}, { 1, 1, 1, 1, 1 } },
        { "FALSEPREDICATE", {}, { 0, 0, 0, 0, 0 } },
        { "isTrash = NO", {}, { 1, 1, 0, 1, 1 } },
        { "isTrash == YES", {}, { 0, 0, 1, 0, 0 } },
        { "isTrash = FALSE", {}, { 1, 1, 0, 1, 1 } },
        { "isTrash = TRUE", {}, { 0, 0, 1, 0, 0 } },
        { "isTrash = %d", { 1 }, { 0, 0, 1, 0, 0 } },
        // Numbers of every width, mixed with doubles; nil never orders.
        { "count > 0", {}, { 1, 0, 1, 1, 1 } },
        { "count >= 2 AND count <= 3", {}, { 1, 0, 0, 0, 1 } },
        { "count < %d", { 3 }, { 0, 1, 0, 1, 1 } },
        { "count > -1", {}, { 1, 1, 1, 1, 1 } },
        { "count = 3.0", {}, { 1, 0, 0, 0, 0 } },
        { "count =< 1", {}, { 0, 1, 0, 1, 0 } },
        { "level <> 0", {}, { 1, 0, 1, 0, 1 } },
        { "serial > 9999999999", {}, { 1, 0, 0, 0, 0 } },
        { "serial < 100", {}, { 0, 0, 1, 0, 0 } },
        { "score > %f", { 0.5 }, { 1, 0, 0, 0, 1 } },
        { "score < 1", {}, { 0, 0, 1, 1, 0 } },
        { "score == 2.5", {}, { 1, 0, 0, 0, 0 } },
        { "count BETWEEN {1, 3}", {}, { 1, 0, 0, 1, 1 } },
        // Dates.
        { "creationDate > %@", { predicateCaseDate(2026, 1, 11) }, { 0, 1, 0, 0, 1 } },
        { "creationDate <= %@", { predicateCaseDate(2026, 1, 10) }, { 1, 0, 1, 0, 0 } },
        // Sets of values.
        { "%K IN %@", { "uniqueId", QVariantList { "n1", "n3", "zz" } }, { 1, 0, 1, 0, 0 } },
        { "%K IN (%@)", { "uniqueId", QStringList { "n4" } }, { 0, 0, 0, 1, 0 } },
        { "uniqueId IN %@", { QVariantList {} }, { 0, 0, 0, 0, 0 } },
        { "count IN {0, 7}", {}, { 0, 1, 1, 0, 0 } },
        { "NOT (count IN {0, 7})", {}, { 1, 0, 0, 1, 1 } },
        // Strings.
        { "title LIKE 'Apple*'", {}, { 1, 0, 0, 0, 0 } },
        { "title like %@", { "?anana" }, { 0, 0, 1, 0, 0 } },
        { "title LIKE 'A*'", {}, { 1, 0, 0, 0, 1 } },
        { "title LIKE 'A\\\\*B\\\\?'", {}, { 0, 0, 0, 0, 1 } },
        { "title LIKE[c] 'apple PIE'", {}, { 1, 0, 0, 0, 0 } },
        { "title LIKE 'apple pie'", {}, { 0, 0, 0, 0, 0 } },
        { "title BEGINSWITH 'Cr'", {}, { 0, 1, 0, 0, 0 } },
        { "title BEGINSWITH[d] 'Creme'", {}, { 0, 1, 0, 0, 0 } },
        { "title ENDSWITH 'ie'", {}, { 1, 0, 0, 0, 0 } },
        { "title ==[cd] 'CREME BRULEE'", {}, { 0, 1, 0, 0, 0 } },
        { "title CONTAINS[cd] 'ULE'", {}, { 0, 1, 0, 0, 0 } },
        { "title CONTAINS 'an'", {}, { 0, 0, 1, 0, 0 } },
        { "title CONTAINS 'PIE'", {}, { 0, 0, 0, 0, 0 } },
        { "title CONTAINS[c] 'PIE'", {}, { 1, 0, 0, 0, 0 } },
        { QString::fromUtf8("title CONTAINS[d] 'pi\u00e9'"), {}, { 1, 0, 0, 0, 0 } },
        { QString::fromUtf8("title CONTAINS[c] 'PI\u00c9'"), {}, { 0, 0, 0, 0, 0 } },
        { QString::fromUtf8("title CONTAINS[c] 'R\u00c8ME'"), {}, { 0, 1, 0, 0, 0 } },
        { "title CONTAINS[cd] ''", {}, { 1, 1, 1, 0, 1 } },
        { "title MATCHES '[A-Z].*'", {}, { 1, 1, 0, 0, 1 } },
        // Objects and to-one key paths.
        { "stack = %@", { predicateCaseObject("Stack", "S1") }, { 1, 1, 0, 0, 0 } },
        { "stack != %@", { predicateCaseObject("Stack", "S1") }, { 0, 0, 1, 1, 1 } },
        { "NOT (stack = %@)", { predicateCaseObject("Stack", "S1") }, { 0, 0, 1, 1, 1 } },
        { "NOT (stack.title = 'Spanish' AND facets.@count > 0)", {}, { 0, 0, 1, 1, 1 } },
        { "stack == NIL", {}, { 0, 0, 0, 1, 0 } },
        { "SELF = %@", { predicateCaseObject("Note", "n4") }, { 0, 0, 0, 1, 0 } },
        { "SELF IN %@", { QVariantList { predicateCaseObject("Note", "n1"), predicateCaseObject("Note", "n5") } },
            { 1, 0, 0, 0, 1 } },
        { "stack IN %@", { QVariantList { predicateCaseObject("Stack", "S2") } }, { 0, 0, 1, 0, 1 } },
        { "NOT (stack IN %@)", { QVariantList { predicateCaseObject("Stack", "S2") } }, { 1, 1, 0, 1, 0 } },
        // A note whose key equals a stack's is not that stack.
        { "stack IN %@", { QVariantList { predicateCaseObject("Note", "n1"), predicateCaseObject("Note", "n2") } },
            { 0, 0, 0, 0, 0 } },
        { "stack IN %@", { QVariantList {} }, { 0, 0, 0, 0, 0 } },
        { "stack.title = 'Spanish'", {}, { 1, 1, 0, 0, 0 } },
        { "stack.title != 'Spanish'", {}, { 0, 0, 1, 1, 1 } },
        { "stack.title BEGINSWITH[c] 'f' AND isTrash = NO", {}, { 0, 0, 0, 0, 1 } },
        // One to-one followed twice.
        { "stack.title = 'French' OR stack.uniqueId = 'S1'", {}, { 1, 1, 1, 0, 1 } },
        { "NOT (stack.title = 'French' AND stack.uniqueId = 'S2')", {}, { 1, 1, 0, 1, 0 } },
        // To-many key paths: ANY, ALL and @count.
        { "ANY tags.label == 'apple'", {}, { 1, 0, 0, 0, 1 } },
        { "ANY tags.label ==[c] 'apple'", {}, { 1, 0, 0, 1, 1 } },
        { "ANY tags.label CONTAINS 'apple'", {}, { 1, 0, 0, 0, 1 } },
        { "ANY tags.label contains[c] 'APPLE'", {}, { 1, 0, 0, 1, 1 } },
        { "ANY tags.label IN %@", { QVariantList { "fruit", "dessert" } }, { 1, 1, 0, 0, 0 } },
        { "ALL tags.label CONTAINS 'apple'", {}, { 0, 0, 1, 0, 1 } },
        { "ANY facets.role == 'prompt'", {}, { 1, 0, 0, 1, 0 } },
        { "ANY facets.role == NIL", {}, { 0, 1, 0, 0, 0 } },
        { "tags.@count = 0", {}, { 0, 0, 1, 0, 0 } },
        { "tags.@count >= 2", {}, { 1, 0, 0, 0, 1 } },
        { "facets.@count == 1", {}, { 0, 1, 0, 1, 0 } },
        { "creationDate > %@ AND ANY tags.label contains 'apple'", { predicateCaseDate(2026, 1, 1) },
            { 1, 0, 0, 0, 1 } },
        // Compounds and precedence.
        { "NOT (isTrash = YES)", {}, { 1, 1, 0, 1, 1 } },
        { "!(count > 2)", {}, { 0, 1, 0, 1, 1 } },
        { "isTrash = YES OR count == 0", {}, { 0, 1, 1, 0, 0 } },
        { "isTrash = YES || stack = NIL", {}, { 0, 0, 1, 1, 0 } },
        { "count > 1 && count < 5", {}, { 1, 0, 0, 0, 1 } },
        { "(count > 1 AND count < 5) OR title == 'banana'", {}, { 1, 0, 1, 0, 1 } },
        { "isTrash = NO AND stack = NIL OR count = 7", {}, { 0, 0, 1, 1, 0 } },
        { "isTrash = NO AND (stack = NIL OR count = 7)", {}, { 0, 0, 0, 1, 0 } },
        { "uniqueId = 'n1' AND (FALSEPREDICATE OR TRUEPREDICATE)", {}, { 1, 0, 0, 0, 0 } },
    };
    return cases;
}

} // namespace ns

// The macro has to stand at global scope, so it follows the namespace and uses the qualified name.
Q_DECLARE_METATYPE(ns::PredicateCaseObject)
