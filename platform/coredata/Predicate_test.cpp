/*
 * Tests predicates from format text to answer: parsing, evaluation against objects in memory,
 * printing back to text, variable substitution, compounds built in code, value comparison, LIKE
 * and archiving. Three of the tests walk the shared table of predicateCases(), whose arguments may
 * stand for objects. InMemoryFixture builds the table's data as fake objects and turns such
 * arguments into them, and matchesOf() collects one answer per note to compare with the table.
 * Because objects compare by identity, arguments must be resolved by the same fixture whose notes
 * are evaluated.
 */
#include "platform/coredata/Predicate.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/PredicateCases_test.h"
#include "platform/coredata/TestFakeObjects.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSize>
#include <limits>
#include <memory>
#include <optional>

using namespace ns;

namespace
{

// The table's fixture as plain objects.
class InMemoryFixture
{
public:
    // Stacks come first because the notes look them up by uniqueId. Tags are made on first use and
    // then shared, while facets are made anew for each note.
    InMemoryFixture()
    {
        const PredicateFixture &fixture = predicateFixture();
        for (const QVariantMap &attributes : fixture.stacks)
            m_stacks.insert(attributes.value("uniqueId").toString(), make(attributes));
        for (const PredicateFixtureNote &spec : fixture.notes) {
            FakeObject *note = make(spec.attributes);
            // A note without a stack gets no "stack" value at all, unlike tags and facets, which
            // are inserted even when their list is empty.
            if (!spec.stack.isEmpty())
                note->values.insert("stack", variantFromObject(m_stacks.value(spec.stack)));
            QVariantList tags;
            for (const QString &label : spec.tags) {
                // Notes with the same label must hold the same tag object, since two objects with
                // equal values still count as different.
                if (!m_tags.contains(label))
                    m_tags.insert(label, make({ { "label", label } }));
                tags.append(variantFromObject(m_tags.value(label)));
            }
            note->values.insert("tags", tags);
            QVariantList facets;
            for (const QVariantMap &attributes : spec.facets)
                facets.append(variantFromObject(make(attributes)));
            note->values.insert("facets", facets);
            notes.append(note);
        }
    }

    // Replaces a PredicateCaseObject by the fixture's own object, found by uniqueId among the
    // stacks or, for any other entity, among the notes. Other values pass through unchanged. A
    // note that is not found gives an invalid QVariant, which counts as nil in comparisons.
    QVariant resolved(const QVariant &argument) const
    {
        if (argument.canConvert<PredicateCaseObject>() && argument.typeId() == qMetaTypeId<PredicateCaseObject>()) {
            const auto reference = argument.value<PredicateCaseObject>();
            if (reference.entity == QLatin1String("Stack"))
                return variantFromObject(m_stacks.value(reference.uniqueId));
            for (const FakeObject *note : notes) {
                if (note->values.value("uniqueId") == reference.uniqueId)
                    return variantFromObject(note);
            }
            return {};
        }
        // Lists are resolved element by element at any depth, so that IN can be given a list of
        // objects.
        if (argument.typeId() == QMetaType::QVariantList) {
            QVariantList elements;
            for (const QVariant &element : argument.toList())
                elements.append(resolved(element));
            return elements;
        }
        return argument;
    }

    // Keeps the number and order of the arguments, which the parser matches with the placeholders
    // from left to right.
    QVariantList resolved(const QVariantList &arguments) const
    {
        QVariantList result;
        for (const QVariant &argument : arguments)
            result.append(resolved(argument));
        return result;
    }

    // In the order of predicateFixture().notes. The expected answers are matched with the notes by
    // position alone.
    QList<const FakeObject *> notes;

private:
    FakeObject *make(const QVariantMap &values) { return m_pool.make(values); }

    FakeObjectPool m_pool;
    QHash<QString, FakeObject *> m_stacks;
    QHash<QString, FakeObject *> m_tags;
};

// Tells whether a case has an object among its arguments, also inside nested lists. It needs the
// arguments as they stand in the table: after resolved() the PredicateCaseObject type it looks for
// is gone.
bool mentionsObjects(const QVariantList &arguments)
{
    for (const QVariant &argument : arguments) {
        if (argument.typeId() == qMetaTypeId<PredicateCaseObject>())
            return true;
        if (argument.typeId() == QMetaType::QVariantList && mentionsObjects(argument.toList()))
            return true;
    }
    return false;
}

// One answer per note, in fixture order, so that the whole list can be compared with a row of
// expected answers.
QList<bool> matchesOf(const Predicate &predicate, const InMemoryFixture &fixture)
{
    QList<bool> matches;
    for (const FakeObject *note : fixture.notes)
        matches.append(predicate.evaluateWithObject(note));
    return matches;
}

} // namespace

TEST(PredicateCases, EvaluateInMemoryAsTheTableSays)
{
    const InMemoryFixture fixture;
    for (const PredicateCase &testCase : predicateCases()) {
        SCOPED_TRACE(testCase.format.toStdString());
        Error error;
        const Predicate predicate
            = Predicate::predicateWithFormat(testCase.format, fixture.resolved(testCase.arguments), &error);
        // A format that fails to parse ends the whole test here, while wrong answers below are
        // reported case by case.
        ASSERT_FALSE(predicate.isNull()) << error.debugDescription().toStdString();
        EXPECT_EQ(matchesOf(predicate, fixture), testCase.matches);
    }
}

TEST(PredicateCases, StoredFormParsesBackToAnEqualPredicate)
{
    const InMemoryFixture fixture;
    for (const PredicateCase &testCase : predicateCases()) {
        SCOPED_TRACE(testCase.format.toStdString());
        const Predicate predicate
            = Predicate::predicateWithFormat(testCase.format, fixture.resolved(testCase.arguments));
        Error error;
        const QString stored = predicate.predicateFormat(&error);
        // Objects compare by identity, which text cannot carry, so printing must fail with an
        // error. description() still shows a marker in the object's place.
        if (mentionsObjects(testCase.arguments)) {
            // An object has no text that would find it again.
            EXPECT_TRUE(stored.isEmpty());
            EXPECT_EQ(error.code(), FormattingError);
            EXPECT_TRUE(predicate.description().contains("<object"));
            continue;
        }
        ASSERT_TRUE(error.isNull()) << error.debugDescription().toStdString();
        // Parsed without arguments: every constant that came through a placeholder must now be
        // written out in the text itself.
        const Predicate reread = Predicate::predicateWithFormat(stored, {}, &error);
        ASSERT_TRUE(error.isNull()) << stored.toStdString() << ": " << error.debugDescription().toStdString();
        EXPECT_EQ(reread, predicate) << stored.toStdString();
        // Printing the reread predicate must give the same text again, so that storing it
        // repeatedly never changes it.
        EXPECT_EQ(reread.predicateFormat(), stored);
        EXPECT_EQ(matchesOf(reread, fixture), testCase.matches) << stored.toStdString();
    }
}

TEST(PredicateParser, BuildsTheTreeOthersWalk)
{
    FakeObject stack;
    // The arguments go to the placeholders in order: the object to %@, "tags" to %K and 2 to %d.
    // %K fills just the first step of the key path, and ".label" follows it in the format.
    const Predicate predicate
        = Predicate::predicateWithFormat("stack = %@ AND ANY %K.label contains[cd] 'x' AND NOT tags.@count > %d",
            { variantFromObject(&stack), "tags", 2 });
    ASSERT_EQ(predicate.kind(), Predicate::Kind::Compound);
    EXPECT_EQ(predicate.compoundPredicateType(), CompoundPredicateType::And);
    const QList<Predicate> parts = predicate.subpredicates();
    // A chain of ANDs becomes one compound with three parts, not pairs nested in each other.
    ASSERT_EQ(parts.size(), 3);

    EXPECT_EQ(parts[0].leftExpression().keyPath(), "stack");
    EXPECT_EQ(parts[0].rightExpression().expressionType(), Expression::Type::ConstantValue);
    // Compares the pointers: the constant is the very object passed in.
    EXPECT_EQ(objectFromVariant(parts[0].rightExpression().constantValue()), &stack);

    EXPECT_EQ(parts[1].comparisonPredicateModifier(), ComparisonPredicateModifier::Any);
    EXPECT_EQ(parts[1].predicateOperatorType(), PredicateOperatorType::Contains);
    EXPECT_EQ(parts[1].options(),
        ComparisonPredicateOption::CaseInsensitive | ComparisonPredicateOption::DiacriticInsensitive);
    EXPECT_EQ(parts[1].leftExpression().keyPathComponents(), QStringList({ "tags", "label" }));

    ASSERT_EQ(parts[2].compoundPredicateType(), CompoundPredicateType::Not);
    // NOT takes in the whole comparison after it, so its single subpredicate is "tags.@count > 2".
    // The @count stays a component of the key path for others to recognise.
    const Predicate counted = parts[2].subpredicates().value(0);
    EXPECT_EQ(counted.leftExpression().keyPathComponents(), QStringList({ "tags", "@count" }));
    EXPECT_EQ(counted.rightExpression().constantValue(), QVariant(qint64(2)));
}

TEST(PredicateParser, BindsAndTighterThanOrAndReadsKeywordsInAnyCase)
{
    // The expected tree is put together in code from single comparisons, so it does not depend on
    // the precedence rules being tested.
    const Predicate expected = Predicate::orPredicateWithSubpredicates({ Predicate::predicateWithFormat("a = 1"),
        Predicate::andPredicateWithSubpredicates(
            { Predicate::predicateWithFormat("b = 2"), Predicate::predicateWithFormat("c = 3") }) });
    // Read strictly from left to right this would be (a = 1 OR b = 2) AND c = 3, which is a
    // different tree. The last of the three spellings shows that parentheses and the symbols ==,
    // || and && leave no trace in the result.
    EXPECT_EQ(Predicate::predicateWithFormat("a = 1 OR b = 2 AND c = 3"), expected);
    EXPECT_EQ(Predicate::predicateWithFormat("a = 1 or b = 2 and c = 3"), expected);
    EXPECT_EQ(Predicate::predicateWithFormat("a == 1 || (b == 2 && c == 3)"), expected);

    // A key spelled like a keyword is escaped, and printed escaped.
    const Predicate escaped = Predicate::predicateWithFormat("#in.#Like = %@", { "x" });
    // The '#' belongs to the text only; the key path holds the bare names.
    EXPECT_EQ(escaped.leftExpression().keyPath(), "in.Like");
    EXPECT_EQ(escaped.predicateFormat(), "#in.#Like == \"x\"");
    // So is a key given through %K, whatever it spells.
    EXPECT_EQ(Predicate::predicateWithFormat("%K = 1", { "not" }).leftExpression().keyPath(), "not");
    // "date" and "data" are keys unless a parenthesis makes them literals.
    EXPECT_EQ(Predicate::predicateWithFormat("date < DATE('2026-01-01T00:00:00Z')").rightExpression().constantValue(),
        QVariant(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)));
}

TEST(PredicateParser, RejectsWhatDoesNotParseWithThePosition)
{
    // The position counts characters from 0. Where something is missing at the end it is the
    // length of the text, as with "title ==" and 8; an unterminated string is reported at its
    // opening quote, as with "title = 'abc" and also 8.
    const struct {
        const char *format;
        QVariantList arguments;
        qsizetype position;
        // Set for the two cases with too few or too many arguments, which log a warning besides
        // the error.
        bool argumentMismatch = false;
    } cases[] = {
        { "", {}, 0 },
        { "title ==", {}, 8 },
        { "title = 'abc", {}, 8 },
        { "(a = 1", {}, 6 },
        { "a = 1)", {}, 5 },
        { "a = 1 b", {}, 6 },
        { "a = 1 AND", {}, 9 },
        { "a LIKE[x] 'b'", {}, 7 },
        { "a LIKE[c 'b'", {}, 9 },
        { "AND = 1", {}, 0 },
        { "a ~ 1", {}, 2 },
        { "a..b = 1", {}, 2 },
        { "5abc = 1", {}, 1 },
        { "a = {b}", {}, 5 },
        { "a = DATE('yesterday')", {}, 9 },
        { "a = DATA('***')", {}, 9 },
        { "a = %q", { 1 }, 4 },
        { "a = %% 5", {}, 4 },
        { "a = 1 AND b = %@", {}, 14, true },
        { "a = %@", { 1, 2 }, 6, true },
        { "%K = 1", { 5 }, 0 },
        { "%K = 1", { "" }, 0 },
        { "a = %d", { "five" }, 4 },
        { "a = %f", { QVariant() }, 4 },
        { "a = $", {}, 4 },
        { "a = '\\u12'", {}, 5 },
        { "ANY = 1", {}, 4 },
        { "NOT", {}, 3 },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.format);
        // An optional, so that a warning is expected only in the cases that log one. Once made,
        // the expectation lasts until the end of the loop's pass, past the parsing below.
        std::optional<testwarnings::ExpectedWarnings> warning;
        if (testCase.argumentMismatch)
            warning.emplace(QStringLiteral("Unable to parse the predicate"));
        Error error;
        const Predicate predicate = Predicate::predicateWithFormat(testCase.format, testCase.arguments, &error);
        EXPECT_TRUE(predicate.isNull());
        EXPECT_EQ(error.domain(), CocoaErrorDomain);
        EXPECT_EQ(error.code(), FormattingError);
        // The position is given twice, as a number in the user info and as words in the
        // description, and both must agree.
        EXPECT_EQ(error.userInfo().value(PredicateErrorPositionKey).toLongLong(), testCase.position)
            << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("position %1").arg(testCase.position)));
    }
}

TEST(PredicateParser, RefusesArgumentsThatDoNotMatchThePlaceholdersWithAWarning)
{
    // Used in two ways: as the argument list itself it is three arguments, while wrapped in a
    // QVariant it is a single one.
    const QVariantList stacks { "s1", "s2", "s3" };
    const struct {
        const char *name;
        const char *format;
        QVariantList arguments;
        const char *reason;
    } cases[] = {
        { "a list's elements for one placeholder", "SELF IN %@", stacks, "3 arguments for 1 placeholders" },
        { "an argument for no placeholder", "TRUEPREDICATE", { 1 }, "1 arguments for 0 placeholders" },
        { "a placeholder inside quotes is text", "title = '%@'", { "x" }, "1 arguments for 0 placeholders" },
        { "one argument too many", "a = %@ AND b = %d", { 1, 2, 3 }, "3 arguments for 2 placeholders" },
        { "no arguments", "a = %@", {}, "no argument for placeholder 1 (0 given)" },
        { "one argument too few", "%K = %@", { "a" }, "no argument for placeholder 2 (1 given)" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The warning must come whether or not the caller asks for the error, since a caller that
        // passes nullptr would otherwise learn nothing of the reason.
        for (const bool withError : { true, false }) {
            // Escaped because the expectation is a pattern: the parentheses in "(0 given)" would
            // otherwise form a group and not match themselves.
            const testwarnings::ExpectedWarnings warning(QRegularExpression::escape(testCase.reason));
            Error error;
            EXPECT_TRUE(
                Predicate::predicateWithFormat(testCase.format, testCase.arguments, withError ? &error : nullptr)
                    .isNull());
            if (withError) {
                EXPECT_EQ(error.code(), FormattingError);
                EXPECT_TRUE(error.localizedDescription().contains(testCase.reason))
                    << error.localizedDescription().toStdString();
            }
        }
    }

    // A list in braces as the whole argument list is copied, not wrapped: its elements arrive.
    {
        const testwarnings::ExpectedWarnings warning(QStringLiteral("3 arguments for 1 placeholders"));
        EXPECT_TRUE(Predicate::predicateWithFormat("SELF IN %@", { stacks }).isNull());
    }

    // One argument per placeholder parses, a list among them as one value.
    const Predicate in = Predicate::predicateWithFormat("SELF IN %@", { QVariant(stacks) });
    ASSERT_FALSE(in.isNull());
    EXPECT_EQ(in.rightExpression().constantValue(), QVariant(stacks));
    const Predicate both = Predicate::predicateWithFormat("%K IN %@ AND b = %d", { "a", QVariant(stacks), 2 });
    ASSERT_EQ(both.subpredicates().size(), 2);
    EXPECT_EQ(both.subpredicates().at(0).rightExpression().constantValue(), QVariant(stacks));
    EXPECT_EQ(both.subpredicates().at(1).rightExpression().constantValue().toLongLong(), 2);
}

TEST(PredicateParser, RefusesNestingDeeperThanAnyRealPredicate)
{
    // Deep enough to exhaust the stack of a parser that recursed without a limit.
    const qsizetype depth = 100000;
    // Three constructs that nest in different ways: parentheses, negation and lists in braces.
    // Each must end in an ordinary formatting error.
    for (const QString &format : { QString(depth, '(') + "a = 1" + QString(depth, ')'), QString(depth, '!') + "a = 1",
             "a IN " + QString(depth, '{') + QString(depth, '}') }) {
        Error error;
        EXPECT_TRUE(Predicate::predicateWithFormat(format, {}, &error).isNull());
        EXPECT_EQ(error.code(), FormattingError);
    }
    // Real nesting is far shallower and parses.
    EXPECT_FALSE(Predicate::predicateWithFormat(QString(50, '(') + "a = 1" + QString(50, ')')).isNull());
}

TEST(PredicateFormat, ValuesOfEveryAttributeTypeSurvive)
{
    // Values at the edges of their types. The smallest qint64 is written as a subtraction because
    // its digits alone do not fit a signed literal. QString() is an empty string and not nil, and
    // the byte array is given its length of 9 because it begins with a zero byte, where a plain C
    // string would end.
    const QVariantList values = {
        QVariant(),
        true,
        false,
        0,
        qint64(-9223372036854775807LL - 1),
        qint64(9223372036854775807LL),
        short(-3),
        0.1,
        1.0,
        -2.5e-300,
        1e300,
        double(0.3f),
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quotes \" and ' and \\ and %@ and %% and\nlines\tand \u0001"),
        QString::fromUtf8("Cr\u00e8me \U0001F34E"),
        QDateTime(QDate(2026, 12, 14), QTime(5, 24, 57, 123), Qt::UTC),
        QDateTime(QDate(1969, 7, 20), QTime(20, 17), Qt::OffsetFromUTC, 3600),
        QByteArray("\x00\xff\x10 bytes", 9),
        QVariantList {},
        QVariantList { 1, "two", QVariant(), QVariantList { 3.5, false } },
    };
    for (const QVariant &value : values) {
        SCOPED_TRACE(value.toString().toStdString() + " of type " + (value.isValid() ? value.typeName() : "nil"));
        // The braces make a list of one argument. As the value is a QVariant, even a list value
        // arrives as one constant and not as several arguments.
        const Predicate predicate = Predicate::predicateWithFormat("key == %@", { value });
        Error error;
        const QString stored = predicate.predicateFormat(&error);
        ASSERT_TRUE(error.isNull()) << error.debugDescription().toStdString();
        const Predicate reread = Predicate::predicateWithFormat(stored, {}, &error);
        ASSERT_TRUE(error.isNull()) << stored.toStdString();
        EXPECT_EQ(reread, predicate) << stored.toStdString();
        const QVariant back = reread.rightExpression().constantValue();
        // valuesEqual() takes 1 and 1.0 for equal and compares dates by instant, so this alone
        // would not notice a double that came back as an integer.
        EXPECT_TRUE(valuesEqual(back, value)) << stored.toStdString();
        // A whole double stays a double, so that it prints the same way again.
        EXPECT_EQ(back.typeId() == QMetaType::Double,
            value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float);
    }
}

TEST(PredicateFormat, RefusesWhatHasNoStoredForm)
{
    FakeObject object;
    // An object, an object hidden in a list, a number without a finite value and a type that is no
    // attribute value.
    const QVariantList unstorable = {
        variantFromObject(&object),
        QVariantList { 1, variantFromObject(&object) },
        std::numeric_limits<double>::infinity(),
        QVariant::fromValue(QSize(1, 2)),
    };
    for (const QVariant &value : unstorable) {
        SCOPED_TRACE(value.typeName());
        const Predicate predicate = Predicate::predicateWithFormat("key == %@", { value });
        // Such values are fine as constants of a predicate in memory; only printing the stored
        // form refuses them.
        ASSERT_FALSE(predicate.isNull());
        Error error;
        EXPECT_TRUE(predicate.predicateFormat(&error).isEmpty());
        EXPECT_EQ(error.code(), FormattingError);
        EXPECT_FALSE(predicate.description().isEmpty());
    }
}

TEST(PredicateSubstitution, ReplacesVariablesAndRefusesMissingOnes)
{
    // A fixed date in place of one worked out from the clock keeps the expected matches below the
    // same on any day.
    const QDateTime twoDaysAgo(QDate(2026, 1, 11), QTime(0, 0), Qt::UTC);
    const Predicate stored = Predicate::predicateWithFormat("isTrash = NO AND creationDate > $TWODAYSAGO");
    // Printing settles on one spelling: "=" comes out as "==", and the variable keeps its name
    // behind the '$'.
    EXPECT_EQ(stored.predicateFormat(), "isTrash == NO AND creationDate > $TWODAYSAGO");

    const Predicate bound = stored.predicateWithSubstitutionVariables({ { "TWODAYSAGO", twoDaysAgo } });
    EXPECT_EQ(bound, Predicate::predicateWithFormat("isTrash = NO AND creationDate > %@", { twoDaysAgo }));
    // Substitution returns a new predicate and leaves the stored one with its variable, ready to
    // be bound again to another date.
    EXPECT_NE(bound, stored);

    const InMemoryFixture fixture;
    // The second and the fifth note match.
    const QList<bool> expected = { 0, 1, 0, 0, 1 };
    EXPECT_EQ(matchesOf(bound, fixture), expected);
    // The other way to bind a variable: the values are passed along with each evaluation, and the
    // answers must be the same.
    QList<bool> substitutedAtEvaluation;
    for (const FakeObject *note : fixture.notes)
        substitutedAtEvaluation.append(stored.evaluateWithObject(note, { { "TWODAYSAGO", twoDaysAgo } }));
    EXPECT_EQ(substitutedAtEvaluation, expected);

    Error error;
    // Variables the predicate does not use are no substitute for the one it does: the result is
    // null and the message names what is missing.
    EXPECT_TRUE(stored.predicateWithSubstitutionVariables({ { "OTHER", 1 } }, &error).isNull());
    EXPECT_EQ(error.code(), FormattingError);
    EXPECT_TRUE(error.localizedDescription().contains("TWODAYSAGO"));
}

TEST(PredicateCompound, BuiltInCodeKeepsACanonicalShape)
{
    const Predicate a = Predicate::predicateWithFormat("count > 1");
    const Predicate b = Predicate::predicateWithFormat("isTrash = NO");
    // The usual neutral values: an AND of nothing holds, an OR of nothing does not.
    EXPECT_EQ(Predicate::andPredicateWithSubpredicates({}), Predicate::predicateWithValue(true));
    EXPECT_EQ(Predicate::orPredicateWithSubpredicates({}), Predicate::predicateWithValue(false));
    // A compound of one part is that part itself, so no needless level appears in the tree or in
    // the printed text.
    EXPECT_EQ(Predicate::andPredicateWithSubpredicates({ a }), a);
    // No predicate means everything: it adds nothing to an AND and decides an OR.
    EXPECT_EQ(Predicate::andPredicateWithSubpredicates({ Predicate(), a, b }),
        Predicate::andPredicateWithSubpredicates({ a, b }));
    EXPECT_EQ(Predicate::orPredicateWithSubpredicates({ a, Predicate() }), Predicate::predicateWithValue(true));

    // A stored predicate joined in code, as smart cases do, prints and parses back whole.
    const Predicate joined = Predicate::andPredicateWithSubpredicates(
        { Predicate::orPredicateWithSubpredicates({ a, b }), Predicate::notPredicateWithSubpredicate(b) });
    // The OR needs its parentheses because AND binds tighter. NOT needs none, since it covers just
    // the one comparison after it.
    EXPECT_EQ(joined.predicateFormat(), "(count > 1 OR isTrash == NO) AND NOT isTrash == NO");
    EXPECT_EQ(Predicate::predicateWithFormat(joined.predicateFormat()), joined);

    // A null predicate accepts anything, even no object, but has no text of its own.
    EXPECT_TRUE(Predicate().evaluateWithObject(nullptr));
    EXPECT_TRUE(Predicate().predicateFormat().isEmpty());
}

TEST(PredicateValues, CompareAsTheirKindsDo)
{
    FakeObject object;
    const QDateTime date(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // Equality and order are separate answers. Two nils are equal yet have no order, and so are
    // equal lists and the same object, because compareValues() orders only numbers, strings, dates
    // and data.
    const struct {
        QVariant left;
        QVariant right;
        bool equal;
        std::optional<int> order;
    } cases[] = {
        { QVariant(), QVariant(), true, std::nullopt },
        { QVariant(), 0, false, std::nullopt },
        { QVariant(), QString(), false, std::nullopt },
        { QVariant::fromValue<KeyValueCoding *>(nullptr), QVariant(), true, std::nullopt },
        { 1, 1.0, true, 0 },
        { qint64(9007199254740993LL), qint64(9007199254740992LL), false, 1 },
        { true, 1, true, 0 },
        { false, 0.0, true, 0 },
        { 2.5f, 2.5, true, 0 },
        { "a", "b", false, -1 },
        { "b", "B", false, 1 },
        { "1", 1, false, std::nullopt },
        { date, date.addMSecs(1), false, -1 },
        { date, date.toOffsetFromUtc(7200), true, 0 },
        { QByteArray("a"), QByteArray("a"), true, 0 },
        { QVariantList { 1, "x" }, QVariantList { 1.0, "x" }, true, std::nullopt },
        { variantFromObject(&object), variantFromObject(&object), true, std::nullopt },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.left.toString().toStdString() + " vs " + testCase.right.toString().toStdString());
        EXPECT_EQ(valuesEqual(testCase.left, testCase.right), testCase.equal);
        // The pair 9007199254740993 and 9007199254740992 shows why integers are not compared as
        // doubles: the first is 2^53 + 1, which a double rounds to 2^53, and the two would look
        // equal. "b" comes after "B" because unfolded strings compare by code unit, 0x62 against
        // 0x42.
        EXPECT_EQ(compareValues(testCase.left, testCase.right), testCase.order);
    }

    // With both options "è" first loses its mark and becomes "e", and "Û" becomes "U" and then
    // "u".
    EXPECT_EQ(foldedString(QString::fromUtf8("Cr\u00e8me BR\u00dbL\u00c9E"),
                  ComparisonPredicateOption::CaseInsensitive | ComparisonPredicateOption::DiacriticInsensitive),
        "creme brulee");
    // Composed and decomposed forms are one string once diacritics are ignored.
    EXPECT_TRUE(valuesEqual(
        QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301"), ComparisonPredicateOption::DiacriticInsensitive));
}

TEST(PredicateValues, LikeMatchesWholeStringsByCodePoint)
{
    // The backslashes are doubled for C++: "a\\*c" is the pattern a\*c, which matches a real star
    // only. The string of four escaped bytes and "!" is two code points but three UTF-16 units, so
    // "?!" matches it only if '?' takes the whole surrogate pair. "*sip*" finds its place at index
    // 6 of "mississippi" after false starts at 2, 3 and 5.
    const struct {
        const char *string;
        const char *pattern;
        bool matches;
    } cases[] = {
        { "", "", true },
        { "", "*", true },
        { "abc", "a*", true },
        { "abc", "*c", true },
        { "abc", "b", false },
        { "abc", "a?c", true },
        { "ac", "a?c", false },
        { "a*c", "a\\*c", true },
        { "abc", "a\\*c", false },
        { "a\\c", "a\\\\c", true },
        { "\xF0\x9F\x8D\x8E!", "?!", true },
        { "mississippi", "*sip*", true },
        { "mississippi", "m*iss*ppi", true },
        { "mississippi", "m*x*", false },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.string) + " LIKE " + testCase.pattern);
        EXPECT_EQ(
            likeMatches(QString::fromUtf8(testCase.string), QString::fromUtf8(testCase.pattern)), testCase.matches);
    }
    // Many stars against a long near-miss must not backtrack exponentially.
    EXPECT_FALSE(likeMatches(QString(5000, 'a'), QStringLiteral("*a*a*a*a*a*a*a*a*a*a*b")));
}

TEST(PredicateArchive, ArchivesThroughItsStoredForm)
{
    // Covers the whole loop: the cases with objects have no stored form to archive and log this
    // warning.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Predicate archived without its format"));
    const InMemoryFixture fixture;
    for (const PredicateCase &testCase : predicateCases()) {
        SCOPED_TRACE(testCase.format.toStdString());
        const Predicate predicate
            = Predicate::predicateWithFormat(testCase.format, fixture.resolved(testCase.arguments));
        Error error;
        const QByteArray data = KeyedArchive::archivedData(predicate, &error);
        const std::unique_ptr<Predicate> copy = KeyedArchive::unarchivedObject<Predicate>(data, &error);
        // Either step may report the failure, as both write to the same error. What counts is that
        // no predicate comes back and the error is set.
        if (mentionsObjects(testCase.arguments)) {
            EXPECT_FALSE(copy);
            EXPECT_FALSE(error.isNull());
            continue;
        }
        ASSERT_TRUE(copy) << error.debugDescription().toStdString();
        EXPECT_EQ(*copy, predicate);
    }

    // Variables stay variables until the predicate is used.
    const Predicate smart = Predicate::predicateWithFormat("creationDate > $TWODAYSAGO");
    // Without an error argument; the ASSERT below catches a failed round trip.
    const auto copy = KeyedArchive::unarchivedObject<Predicate>(KeyedArchive::archivedData(smart));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->rightExpression().variable(), "TWODAYSAGO");
}

TEST(PredicateArchive, RefusesAFormatThatDoesNotParse)
{
    // Writes an arbitrary value where an archived predicate has its format, which a real Predicate
    // could not be made to do.
    class Forged : public Coding
    {
    public:
        explicit Forged(QVariant format)
            : m_format(std::move(format))
        {
        }
        // Borrowing the class name of Predicate makes the archive claim to hold one, so that
        // reading it gets as far as the format.
        QString className() const override { return Predicate().className(); }
        void encodeWithCoder(KeyedArchiver &archiver) const override
        {
            archiver.encodePropertyList(m_format, "format");
        }

    private:
        QVariant m_format;
    };
    // A comparison that breaks off, a value that is no string, and nil.
    for (const QVariant &format : { QVariant("title = "), QVariant(5), QVariant() }) {
        Error error;
        const QByteArray data = KeyedArchive::archivedData(Forged(format), &error);
        // Writing must succeed, so that the refusal below can only come from reading the archive.
        ASSERT_FALSE(data.isEmpty());
        EXPECT_FALSE(KeyedArchive::unarchivedObject<Predicate>(data, &error));
        EXPECT_FALSE(error.isNull());
    }
}
