/*
 * Drives keyed archives through full round trips and through damaged input, using small classes
 * whose constructors decode what their encodeWithCoder wrote. The leaf and parent classes are
 * registered once during static initialisation, and the round-trip tests depend on that having
 * succeeded. Refusal tests start from an archive that decodes, turn it into a property-list tree,
 * change one spot and write it back, so that a failure can be traced to that change. Other tests
 * cover dates, nesting depth, truncation, values the archiver must reject and competing
 * registrations. Registration is shared by the whole process, so a class name used in one test is
 * visible to the others.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{

using ns::Coding;
using ns::KeyedArchive;
using ns::KeyedArchiver;
using ns::KeyedUnarchiver;
using Presence = KeyedUnarchiver::Presence;

// Both ends of the range 0 to 1000 are accepted when a leaf decodes its count; the refusal cases
// use -1 and 1001, the nearest values outside it.
constexpr qint64 kMaximumCount = 1000;
// Sixteen children still decode; the refusal case builds seventeen.
constexpr qsizetype kMaximumChildren = 16;

// Holds one member for each plain kind of value the archiver can write, so a single leaf exercises
// all the non-object encode and decode calls.
class TestLeaf : public Coding
{
public:
    TestLeaf() = default;
    // A failed decode does not throw: value_or supplies a fallback, construction finishes, and the
    // archive as a whole is refused afterwards. The fallbacks therefore survive only for keys that
    // are really missing. Only name is required; count is optional but must lie within its bounds
    // when present.
    explicit TestLeaf(KeyedUnarchiver &unarchiver)
        : name(unarchiver.decodeString(QStringLiteral("name"), Presence::Required).value_or(QString()))
        , count(unarchiver.decodeInt64(QStringLiteral("count"), 0, kMaximumCount).value_or(0))
        , weight(unarchiver.decodeDouble(QStringLiteral("weight")).value_or(0))
        , flag(unarchiver.decodeBool(QStringLiteral("flag")).value_or(false))
        , when(unarchiver.decodeDate(QStringLiteral("when")).value_or(QDateTime()))
        , blob(unarchiver.decodeData(QStringLiteral("blob")).value_or(QByteArray()))
        , extra(unarchiver.decodePropertyList(QStringLiteral("extra")).value_or(QVariant()))
        , storedWhen(unarchiver.containsValueForKey(QStringLiteral("when")))
    {
    }

    QString className() const override { return QStringLiteral("TestLeaf"); }
    void encodeWithCoder(KeyedArchiver &archiver) const override
    {
        archiver.encodeString(name, QStringLiteral("name"));
        archiver.encodeInt64(count, QStringLiteral("count"));
        archiver.encodeDouble(weight, QStringLiteral("weight"));
        archiver.encodeBool(flag, QStringLiteral("flag"));
        // An invalid date stores nothing, so after decoding storedWhen tells a leaf without a date
        // from one that had one.
        archiver.encodeDate(when, QStringLiteral("when"));
        archiver.encodeData(blob, QStringLiteral("blob"));
        archiver.encodePropertyList(extra, QStringLiteral("extra"));
    }

    // Leaves out storedWhen, which only decoding sets: a leaf built by hand has it false even when
    // its date is valid, so comparing it would make a correct round trip look unequal. The weight
    // is compared exactly, which suits values such as -2.75 that a double holds without rounding.
    bool operator==(const TestLeaf &other) const
    {
        return name == other.name && count == other.count && weight == other.weight && flag == other.flag
            && when == other.when && blob == other.blob && extra == other.extra;
    }

    QString name;
    qint64 count = 0;
    double weight = 0;
    bool flag = false;
    QDateTime when;
    QByteArray blob;
    QVariant extra;
    // Set from the presence of the key, not from the date decoded under it.
    bool storedWhen = false;
};

// Adds single objects, a list of objects and nesting within its own class, through which trees of
// any depth can be built.
class TestParent : public Coding
{
public:
    TestParent() = default;
    // Decoding inner runs this constructor again for the nested object, so the recursion follows
    // the archive and ends where the key is missing. A missing children key and an empty list both
    // give an empty vector.
    explicit TestParent(KeyedUnarchiver &unarchiver)
        : title(unarchiver.decodeString(QStringLiteral("title")).value_or(QString()))
        , child(unarchiver.decodeObject<TestLeaf>(QStringLiteral("child")))
        , children(unarchiver.decodeObjects<TestLeaf>(QStringLiteral("children"), kMaximumChildren)
                       .value_or(std::vector<std::unique_ptr<TestLeaf>>()))
        , inner(unarchiver.decodeObject<TestParent>(QStringLiteral("inner")))
    {
    }

    QString className() const override { return QStringLiteral("TestParent"); }
    void encodeWithCoder(KeyedArchiver &archiver) const override
    {
        archiver.encodeString(title, QStringLiteral("title"));
        // A null child or inner is allowed here and leaves its key out; inside a list a null
        // element is an error instead.
        archiver.encodeObject(child.get(), QStringLiteral("child"));
        archiver.encodeObjects(children, QStringLiteral("children"));
        archiver.encodeObject(inner.get(), QStringLiteral("inner"));
    }

    QString title;
    std::unique_ptr<TestLeaf> child;
    std::vector<std::unique_ptr<TestLeaf>> children;
    std::unique_ptr<TestParent> inner;
};

// Registered, but neither a leaf nor a parent.
class TestOther : public Coding
{
public:
    TestOther() = default;
    explicit TestOther(KeyedUnarchiver &) { }
    QString className() const override { return QStringLiteral("TestOther"); }
    void encodeWithCoder(KeyedArchiver &) const override { }
};

// Inherits the leaf's encoding and changes only the class name. An instance is still a TestLeaf to
// dynamic_cast, so it is the lookup of the name that must refuse it, not the cast.
class TestUnregistered : public TestLeaf
{
public:
    QString className() const override { return QStringLiteral("TestUnregistered"); }
};

// Writes whatever it is given, including a null object inside a list.
class TestRawWriter : public Coding
{
public:
    explicit TestRawWriter(std::function<void(KeyedArchiver &)> write)
        : m_write(std::move(write))
    {
    }
    // Borrows a registered name, so that what the callback writes is the only thing that can be
    // objected to.
    QString className() const override { return QStringLiteral("TestParent"); }
    void encodeWithCoder(KeyedArchiver &archiver) const override { m_write(archiver); }

private:
    std::function<void(KeyedArchiver &)> m_write;
};

// Initialised before main runs the tests. The && chain stops at the first name that is refused,
// leaving the later ones unregistered, which is why the round-trip test asserts this flag first.
const bool registered = KeyedArchive::registerClass<TestLeaf>(QStringLiteral("TestLeaf"))
    && KeyedArchive::registerClass<TestParent>(QStringLiteral("TestParent"))
    && KeyedArchive::registerClass<TestOther>(QStringLiteral("TestOther"));

// The count must stay within 0 to kMaximumCount, or the leaf can be archived but not decoded.
std::unique_ptr<TestLeaf> makeLeaf(const QString &name, qint64 count)
{
    auto leaf = std::make_unique<TestLeaf>();
    leaf->name = name;
    leaf->count = count;
    return leaf;
}

// Fills in values that are easy to lose on the way: a character outside the basic plane, a
// negative real, milliseconds and bytes that include zero. The inner parent has only a title, so
// absent objects are covered by the same tree.
std::unique_ptr<TestParent> sampleParent()
{
    auto parent = std::make_unique<TestParent>();
    parent->title = QStringLiteral("Stapel \U0001F4DA");
    parent->child = makeLeaf(QStringLiteral("first"), 7);
    parent->child->weight = -2.75;
    parent->child->flag = true;
    parent->child->when = QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09.123Z"), Qt::ISODateWithMs);
    // The length is given because the data starts with a zero byte; without it the array would end
    // there and be empty. Three escaped bytes and the six letters make nine.
    parent->child->blob = QByteArray("\0\1\2binary", 9);
    parent->child->extra
        = QVariantMap { { QStringLiteral("list"), QVariantList { qint64(1), QStringLiteral("two") } } };
    // Gives counts 0, 100 and 200, the first of them on the lower bound; the names show whether
    // the order of the list was kept.
    for (int i = 0; i < 3; ++i)
        parent->children.push_back(makeLeaf(QStringLiteral("child %1").arg(i), i * 100));
    parent->inner = std::make_unique<TestParent>();
    parent->inner->title = QStringLiteral("inner");
    return parent;
}

// Returns nothing because the ASSERT macros leave the function with a bare return. They end this
// call only, not the test that made it.
void expectEqualParents(const TestParent &actual, const TestParent &expected)
{
    EXPECT_EQ(actual.title, expected.title);
    // Presence is compared before anything is dereferenced, so one side being null is reported as
    // a failure rather than crashing; the size check below does the same for indexing.
    ASSERT_EQ(bool(actual.child), bool(expected.child));
    if (expected.child) {
        EXPECT_TRUE(*actual.child == *expected.child);
    }
    ASSERT_EQ(actual.children.size(), expected.children.size());
    for (size_t i = 0; i < expected.children.size(); ++i)
        EXPECT_TRUE(*actual.children[i] == *expected.children[i]) << i;
    ASSERT_EQ(bool(actual.inner), bool(expected.inner));
    if (expected.inner)
        expectEqualParents(*actual.inner, *expected.inner);
}

// The property-list tree of an archive, to damage it in one place and write it back.
QVariantMap treeOf(const QByteArray &archive)
{
    // Data that cannot be read gives an empty map here, not an error.
    return ns::PropertyList::read(archive).toMap();
}

QByteArray archiveOf(const QVariantMap &tree)
{
    return ns::PropertyList::write(tree, ns::PropertyList::Format::Binary);
}

// Changes the values of the object reached from the root through `path` (object keys).
QByteArray edited(
    const QByteArray &archive, const QStringList &path, const std::function<void(QVariantMap &values)> &edit)
{
    // A std::function rather than auto, so that the lambda can call itself. Maps taken out of a
    // QVariant are copies, so each level must put its changed map back on the way out. With the
    // path { "child" }, level 0 takes the root's values and the child, level 1 runs the edit and
    // stores the child's values, and level 0 then stores the child and the root's values.
    const std::function<void(QVariantMap &, qsizetype)> descend = [&](QVariantMap &object, qsizetype level) {
        QVariantMap values = object.value(QStringLiteral("$values")).toMap();
        if (level == path.size()) {
            edit(values);
        } else {
            // A key that does not exist yields an empty map, which is then inserted; a misspelt
            // path adds an object instead of failing, so paths must name objects the archive
            // holds.
            QVariantMap next = values.value(path.at(level)).toMap();
            descend(next, level + 1);
            values.insert(path.at(level), next);
        }
        object.insert(QStringLiteral("$values"), values);
    };
    QVariantMap tree = treeOf(archive);
    QVariantMap top = tree.value(QStringLiteral("$top")).toMap();
    // An empty path makes level 0 equal to the path's size at once, so the edit applies to the
    // root object's own values.
    descend(top, 0);
    tree.insert(QStringLiteral("$top"), top);
    return archiveOf(tree);
}

TEST(KeyedArchive, RoundTripsATreeOfObjects)
{
    ASSERT_TRUE(registered);
    const std::unique_ptr<TestParent> original = sampleParent();
    ns::Error error;
    const QByteArray data = KeyedArchive::archivedData(*original, &error);
    ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
    // These eight bytes are the signature and version at the start of a binary property list.
    EXPECT_TRUE(data.startsWith("bplist00"));
    const std::unique_ptr<TestParent> decoded = KeyedArchive::unarchivedObject<TestParent>(data, &error);
    ASSERT_TRUE(decoded) << error.debugDescription().toStdString();
    expectEqualParents(*decoded, *original);
    EXPECT_TRUE(decoded->child->storedWhen);
    EXPECT_FALSE(decoded->inner->child);
    EXPECT_TRUE(decoded->inner->children.empty());
}

TEST(KeyedArchive, CopiesByArchivingIntoIndependentObjects)
{
    // Declared ahead of the copies because copyByArchiving takes no error argument and reports its
    // failure as a warning.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Copy by archiving of TestUnregistered failed"));
    const std::unique_ptr<TestParent> original = sampleParent();
    const std::unique_ptr<TestParent> copy = KeyedArchive::copyByArchiving(*original);
    ASSERT_TRUE(copy);
    expectEqualParents(*copy, *original);
    // Equal contents alone would not rule out shared children, so the pointers are compared and
    // then one copy is changed.
    EXPECT_NE(copy->child.get(), original->child.get());
    copy->child->name = QStringLiteral("changed");
    EXPECT_EQ(original->child->name, QStringLiteral("first"));

    EXPECT_FALSE(KeyedArchive::copyByArchiving(TestUnregistered()));
}

TEST(KeyedArchive, MissingOptionalValuesDecodeAsEmpty)
{
    // The name has to be set, since a null string stores nothing and the key is required. The
    // date, blob and extra value stay unset and leave no keys behind.
    TestLeaf bare;
    bare.name = QStringLiteral("only a name");
    const std::unique_ptr<TestLeaf> decoded
        = KeyedArchive::unarchivedObject<TestLeaf>(KeyedArchive::archivedData(bare));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == bare);
    EXPECT_FALSE(decoded->when.isValid());
    EXPECT_FALSE(decoded->storedWhen);
    EXPECT_FALSE(decoded->extra.isValid());
}

TEST(KeyedArchive, AnswersNullForArchivesThatDoNotDecode)
{
    const QByteArray good = KeyedArchive::archivedData(*sampleParent());
    // Shows that the undamaged archive decodes; without this, the edited cases below could be
    // failing for some unrelated reason.
    ASSERT_TRUE(KeyedArchive::unarchivedObject<TestParent>(good));
    const QStringList toChild { QStringLiteral("child") };
    // Replaces one value of the child and leaves the rest of the archive as it was.
    const auto setChildValue = [&](const QString &key, const QVariant &value) {
        return edited(good, toChild, [&](QVariantMap &values) { values.insert(key, value); });
    };

    // The tree itself is undamaged; writing it as XML below tests that only the binary form is
    // accepted.
    QVariantMap xmlTree = treeOf(good);
    QVariantMap foreignArchiver = xmlTree;
    foreignArchiver.insert(QStringLiteral("$archiver"), QStringLiteral("SomethingElse"));
    QVariantMap newerVersion = xmlTree;
    newerVersion.insert(QStringLiteral("$version"), qint64(2));

    TestParent holdingUnregistered;
    holdingUnregistered.children.push_back(makeLeaf(QStringLiteral("a"), 1));
    holdingUnregistered.children.push_back(std::make_unique<TestUnregistered>());
    // Gives the required name a value, so that a missing key cannot be what makes this case fail.
    holdingUnregistered.children.back()->name = QStringLiteral("b");
    TestParent holdingOther;
    holdingOther.inner = std::make_unique<TestParent>();

    QVariantList tooManyChildren;
    const QVariant oneChild = treeOf(good)
                                  .value(QStringLiteral("$top"))
                                  .toMap()
                                  .value(QStringLiteral("$values"))
                                  .toMap()
                                  .value(QStringLiteral("child"));
    // The <= is intended: i runs from 0 to 16, giving seventeen copies of a child that decodes by
    // itself, so only their number is wrong.
    for (qsizetype i = 0; i <= kMaximumChildren; ++i)
        tooManyChildren.append(oneChild);

    // Ordered from the container inwards: the data as a whole, the header values, classes, then
    // single values and lists. Values must match in kind and not just in worth, so the real 7.0 is
    // refused for an integer and the integer 1 for a boolean. The last entry appends as many bytes
    // as the whole size limit to a valid archive, which puts it over by the length of that
    // archive.
    const QList<QPair<const char *, QByteArray>> cases {
        { "empty", QByteArray() },
        { "not a property list", QByteArray("certainly not an archive") },
        { "xml form", ns::PropertyList::write(xmlTree, ns::PropertyList::Format::Xml) },
        { "a plain list", archiveOf({ { QStringLiteral("x"), QVariantList { 1, 2 } } }) },
        { "another archiver", archiveOf(foreignArchiver) },
        { "another version", archiveOf(newerVersion) },
        { "unregistered root", KeyedArchive::archivedData(TestUnregistered()) },
        { "unregistered class deep inside", KeyedArchive::archivedData(holdingUnregistered) },
        { "root of another class", KeyedArchive::archivedData(TestOther()) },
        { "child of another registered class",
            edited(good, {},
                [](QVariantMap &values) {
                    // The inner object is a registered TestParent that decodes well, so what
                    // remains to refuse it is the check that the child is a TestLeaf.
                    values.insert(QStringLiteral("child"), values.value(QStringLiteral("inner")));
                }) },
        { "child that is no object",
            edited(good, {}, [](QVariantMap &values) { values.insert(QStringLiteral("child"), qint64(5)); }) },
        { "class name of the wrong type",
            edited(good, {},
                [](QVariantMap &values) {
                    QVariantMap child = values.value(QStringLiteral("child")).toMap();
                    child.insert(QStringLiteral("$class"), qint64(1));
                    values.insert(QStringLiteral("child"), child);
                }) },
        { "string where an integer belongs", setChildValue(QStringLiteral("count"), QStringLiteral("7")) },
        { "real where an integer belongs", setChildValue(QStringLiteral("count"), 7.0) },
        { "integer where a string belongs", setChildValue(QStringLiteral("name"), qint64(7)) },
        { "integer where a date belongs", setChildValue(QStringLiteral("when"), qint64(7)) },
        { "string where data belongs", setChildValue(QStringLiteral("blob"), QStringLiteral("x")) },
        { "integer where a boolean belongs", setChildValue(QStringLiteral("flag"), qint64(1)) },
        { "integer above its bound", setChildValue(QStringLiteral("count"), kMaximumCount + 1) },
        { "integer below its bound", setChildValue(QStringLiteral("count"), qint64(-1)) },
        { "infinite real", setChildValue(QStringLiteral("weight"), std::numeric_limits<double>::infinity()) },
        { "real that is not a number", setChildValue(QStringLiteral("weight"), std::nan("")) },
        { "missing required key",
            edited(good, toChild, [](QVariantMap &values) { values.remove(QStringLiteral("name")); }) },
        { "more children than allowed",
            edited(
                good, {}, [&](QVariantMap &values) { values.insert(QStringLiteral("children"), tooManyChildren); }) },
        { "children that are no list",
            edited(good, {}, [&](QVariantMap &values) { values.insert(QStringLiteral("children"), oneChild); }) },
        { "too large", good + QByteArray(KeyedArchive::kMaximumDataSize, '\0') },
    };
    for (const auto &[name, data] : cases) {
        // Made anew for each case, so that an error left by one case cannot satisfy the checks of
        // the next.
        ns::Error error;
        EXPECT_FALSE(KeyedArchive::unarchivedObject<TestParent>(data, &error)) << name;
        EXPECT_EQ(error.domain(), KeyedArchive::ErrorDomain) << name;
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << name;
    }
}

TEST(KeyedArchive, ReportsAMissingRequiredKeyAsSuch)
{
    const QByteArray nameless = edited(KeyedArchive::archivedData(*makeLeaf(QStringLiteral("x"), 1)), {},
        [](QVariantMap &values) { values.remove(QStringLiteral("name")); });
    // The specific code must reach the caller instead of becoming the general corrupt-archive one,
    // and the reason must name the class being decoded.
    ns::Error error;
    EXPECT_FALSE(KeyedArchive::unarchivedObject<TestLeaf>(nameless, &error));
    EXPECT_EQ(error.code(), KeyedArchive::CoderValueNotFoundError);
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("TestLeaf")));
}

TEST(KeyedArchive, EveryTruncationAnswersNull)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Keyed archive not read"));
    const QByteArray data = KeyedArchive::archivedData(*sampleParent());
    // Runs from no bytes to one byte short of the whole, leaving out the full length because that
    // decodes. No error is passed, so the failures are reported as the warnings expected above.
    for (qsizetype length = 0; length < data.size(); ++length)
        EXPECT_FALSE(KeyedArchive::unarchivedObject<TestParent>(data.left(length))) << "length " << length;
}

// Counts the root, so 3 gives a root and two nested parents. The root is made before the loop, so
// any count below 1 still gives one parent.
std::unique_ptr<TestParent> chainOfParents(int count)
{
    auto root = std::make_unique<TestParent>();
    TestParent *last = root.get();
    for (int i = 1; i < count; ++i) {
        last->inner = std::make_unique<TestParent>();
        last = last->inner.get();
    }
    return root;
}

TEST(KeyedArchive, RefusesObjectsNestedBeyondTheLimit)
{
    ns::Error error;
    // A chain of exactly kMaximumDepth objects must pass both writing and reading; one more must
    // fail in each direction.
    const std::unique_ptr<TestParent> deepest = chainOfParents(KeyedArchive::kMaximumDepth);
    const QByteArray data = KeyedArchive::archivedData(*deepest, &error);
    ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
    EXPECT_TRUE(KeyedArchive::unarchivedObject<TestParent>(data, &error)) << error.debugDescription().toStdString();

    EXPECT_TRUE(KeyedArchive::archivedData(*chainOfParents(KeyedArchive::kMaximumDepth + 1), &error).isEmpty());
    EXPECT_EQ(error.code(), KeyedArchive::CoderInvalidValueError);

    // Written by hand, as the archiver refuses to.
    const QByteArray tooDeep = edited(data, {}, [&](QVariantMap &values) {
        // Replaces the root's inner object with a copy of the whole 64-object chain, giving one
        // root above 64 objects, or 65 levels. Reading reports this as corrupt data, while the
        // archiver reports an invalid value.
        values.insert(QStringLiteral("inner"), treeOf(data).value(QStringLiteral("$top")));
    });
    EXPECT_FALSE(KeyedArchive::unarchivedObject<TestParent>(tooDeep, &error));
    EXPECT_EQ(error.code(), KeyedArchive::CoderReadCorruptError);
}

TEST(KeyedArchive, RefusesToWriteWhatCannotBeRead)
{
    const QList<QPair<const char *, std::function<void(KeyedArchiver &)>>> cases {
        { "null object in a list",
            [](KeyedArchiver &archiver) {
                archiver.encodeObjects(QList<const Coding *> { nullptr }, QStringLiteral("children"));
            } },
        { "property-list value of another type",
            [](KeyedArchiver &archiver) {
                // The list is an acceptable property-list type and only its element is not, so the
                // archiver has to look inside containers to refuse it.
                archiver.encodePropertyList(QVariantList { QVariant::fromValue(ns::Error()) }, QStringLiteral("x"));
            } },
    };
    for (const auto &[name, write] : cases) {
        ns::Error error;
        EXPECT_TRUE(KeyedArchive::archivedData(TestRawWriter(write), &error).isEmpty()) << name;
        EXPECT_EQ(error.code(), KeyedArchive::CoderInvalidValueError) << name;
    }
}

TEST(KeyedArchive, KeepsDatesFarFromTodayToTheMillisecond)
{
    // Binary property lists store dates as seconds from the start of 2001 in a double. The second
    // date lies one millisecond before that point and becomes about -0.001, and the first is far
    // more negative, so rounding is tested on both sides of zero. Even in 2400 neighbouring
    // doubles are about two microseconds apart, fine enough to keep milliseconds.
    for (const char *text : { "1900-02-03T04:05:06.789Z", "2000-12-31T23:59:59.999Z", "2100-01-01T00:00:00.001Z",
             "2400-06-30T12:00:00.000Z" }) {
        auto leaf = makeLeaf(QStringLiteral("dated"), 1);
        leaf->when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
        ns::Error error;
        const std::unique_ptr<TestLeaf> copy
            = KeyedArchive::unarchivedObject<TestLeaf>(KeyedArchive::archivedData(*leaf, &error), &error);
        ASSERT_TRUE(copy) << text << " " << error.debugDescription().toStdString();
        EXPECT_EQ(copy->when, leaf->when) << text;
    }
}

TEST(KeyedArchive, RegistersEachClassNameOnceAcrossThreads)
{
    // The name already belongs to the leaf's factory, which must stay in place for the other
    // tests.
    EXPECT_FALSE(KeyedArchive::registerClass<TestOther>(QStringLiteral("TestLeaf")));
    // The name must not be registered anywhere else in the process, or none of the threads below
    // could win.
    EXPECT_FALSE(KeyedArchive::isClassRegistered(QStringLiteral("TestRacing")));
    // Atomic because several threads might increment it at once if registration wrongly let more
    // than one succeed.
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&winners] {
            if (KeyedArchive::registerClass<TestOther>(QStringLiteral("TestRacing")))
                ++winners;
        });
    // Joining comes before the count is read, so all eight attempts are finished, and before
    // winners goes out of scope, since the threads hold a reference to it.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(KeyedArchive::isClassRegistered(QStringLiteral("TestRacing")));
}

} // namespace
