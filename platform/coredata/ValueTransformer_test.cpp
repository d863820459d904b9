/*
 * Covers the way into storage and back, the registry by name, and its use from several threads.
 * One helper transformer reverses bytes behind a prefix, so that a result shows which instance
 * made it; the other answers a number, which storage refuses. Registrations are tied to a scope,
 * so that a test leaves no name behind for the next one.
 */
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace ns;

namespace
{

class ReversingTransformer : public ValueTransformer
{
public:
    explicit ReversingTransformer(QByteArray prefix = {})
        : m_prefix(std::move(prefix))
    {
    }
    QVariant transformedValue(const QVariant &value) const override
    {
        // Reverses bytes, not characters, so text past ASCII is not valid UTF-8 until reversed
        // again. With the prefix "v1:", "abc" becomes "v1:cba".
        QByteArray bytes = value.toString().toUtf8();
        std::reverse(bytes.begin(), bytes.end());
        return m_prefix + bytes;
    }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        // Skips as many bytes as the prefix has without comparing them, so the value must come
        // from an instance with a prefix of the same length.
        QByteArray bytes = value.toByteArray().mid(m_prefix.size());
        std::reverse(bytes.begin(), bytes.end());
        return QString::fromUtf8(bytes);
    }
    // Without this, transformValueFromStorage() would hand back the stored bytes and not call the
    // reversal.
    bool allowsReverseTransformation() const override { return true; }

private:
    QByteArray m_prefix;
};

class OneWayTransformer : public ValueTransformer
{
public:
    QVariant transformedValue(const QVariant &value) const override { return value.toString().size(); }
};

// Each test uses its own names, since the registry lives as long as the process.
struct TransformerRegistration {
    explicit TransformerRegistration(QString name, std::shared_ptr<const ValueTransformer> transformer)
        : name(std::move(name))
    {
        // The parameter hides the member and has been moved from by now, so the member must be
        // named through this.
        ValueTransformer::setValueTransformer(std::move(transformer), this->name);
    }
    // Removes whatever the name stands for at that time, even a transformer registered later by
    // someone else.
    ~TransformerRegistration() { ValueTransformer::setValueTransformer(nullptr, name); }
    QString name;
};

} // namespace

TEST(ValueTransformer, StorageKeepsOnlyDataMadeByARegisteredTransformer)
{
    // Logged by the reads at the end of the test: one for the unknown name, one for the one-way
    // transformer, one for the direct call of the default reversal.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("No value transformer is registered as"),
        QStringLiteral("does not reverse; the stored value is read as it is"),
        QStringLiteral("A value transformer that does not reverse was asked to reverse a value"),
    });
    const TransformerRegistration reversing("StorageReversing", std::make_shared<ReversingTransformer>("v1:"));
    const TransformerRegistration oneWay("StorageOneWay", std::make_shared<OneWayTransformer>());
    auto stored = [](const QString &name, const QVariant &value, Error *error = nullptr) {
        // Starts with a value no case expects, so a success that fails to write its result shows
        // up. A failure gives "refused", which keeps it apart from a stored nil.
        QVariant result = QStringLiteral("untouched");
        const bool ok = transformValueForStorage(name, value, &result, error);
        return ok ? result : QVariant(QStringLiteral("refused"));
    };

    EXPECT_EQ(stored("StorageReversing", QStringLiteral("abc")), QVariant(QByteArray("v1:cba")));
    EXPECT_EQ(transformValueFromStorage("StorageReversing", QByteArray("v1:cba")), QVariant(QStringLiteral("abc")));
    // Nil is stored as nil, whatever the transformer would make of it.
    EXPECT_FALSE(stored("StorageReversing", QVariant()).isValid());
    EXPECT_FALSE(transformValueFromStorage("StorageReversing", QVariant()).isValid());
    // Without a transformer name, data is kept as it is.
    EXPECT_EQ(stored({}, QByteArray("raw")), QVariant(QByteArray("raw")));

    // Nothing is kept in a form of its own: an unknown name, a transformer whose answer is
    // not data, or a value that is not data without a transformer fail the save.
    Error error;
    EXPECT_EQ(stored("NoSuchTransformer", QStringLiteral("abc"), &error), "refused");
    EXPECT_TRUE(error.localizedDescription().contains("NoSuchTransformer"));
    EXPECT_EQ(stored("StorageOneWay", QStringLiteral("abcd"), &error), "refused");
    // The empty name skips the lookup, and a QString is not a QByteArray.
    EXPECT_EQ(stored({}, QStringLiteral("text"), &error), "refused");

    // Reading back: an unknown name reads as nil; a transformer that cannot go back leaves
    // the stored value.
    EXPECT_FALSE(transformValueFromStorage("NoSuchTransformer", QByteArray("xyz")).isValid());
    EXPECT_EQ(transformValueFromStorage("StorageOneWay", QByteArray("4")), QVariant(QByteArray("4")));
    // Called directly, since transformValueFromStorage() returns the stored value before it would
    // reach the default reversal.
    EXPECT_FALSE(OneWayTransformer().reverseTransformedValue(4).isValid());
}

TEST(ValueTransformer, RegistryReplacesAndRemovesByName)
{
    const auto first = std::make_shared<ReversingTransformer>("1:");
    const auto second = std::make_shared<ReversingTransformer>("2:");
    {
        // Lives in a block of its own, so that the checks after the block see the name removed.
        const TransformerRegistration registration("RegistryFiles", first);
        EXPECT_EQ(ValueTransformer::valueTransformerForName("RegistryFiles"), first);
        EXPECT_TRUE(ValueTransformer::valueTransformerNames().contains("RegistryFiles"));

        // Re-registered for another flow: the holder of the old one keeps a working object.
        const std::shared_ptr<const ValueTransformer> held = ValueTransformer::valueTransformerForName("RegistryFiles");
        ValueTransformer::setValueTransformer(second, "RegistryFiles");
        EXPECT_EQ(ValueTransformer::valueTransformerForName("RegistryFiles"), second);
        // The prefix "1:" proves that the held pointer still leads to the first transformer,
        // although the name now leads to the second.
        EXPECT_EQ(held->transformedValue(QStringLiteral("ab")), QVariant(QByteArray("1:ba")));
    }
    EXPECT_EQ(ValueTransformer::valueTransformerForName("RegistryFiles"), nullptr);
    EXPECT_FALSE(ValueTransformer::valueTransformerNames().contains("RegistryFiles"));
}

TEST(ValueTransformer, RegistryServesManyThreadsAtOnce)
{
    // Registered before the threads start and removed after they are joined, so each lookup of
    // this name must succeed.
    const TransformerRegistration stable("ThreadsStable", std::make_shared<ReversingTransformer>());
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            // Eight threads share two names, four on each, so inserts and removals collide on the
            // same entry.
            const QString churn = QStringLiteral("ThreadsChurn%1").arg(t % 2);
            for (int i = 0; i < 500; ++i) {
                ValueTransformer::setValueTransformer(std::make_shared<ReversingTransformer>(), churn);
                QVariant stored;
                // Reads the steady entry while other threads change the table around it. The
                // prefix is empty, so "xy" must come out as "yx".
                if (!transformValueForStorage("ThreadsStable", QStringLiteral("xy"), &stored, nullptr)
                    || stored != QVariant(QByteArray("yx")))
                    ++wrong;
                ValueTransformer::setValueTransformer(nullptr, churn);
            }
        });
    }
    // Joining comes before the count is read, and a std::thread destroyed while joinable would end
    // the process.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}
