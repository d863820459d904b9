#pragma once

// Warnings in tests. The test main installs a message handler that fails the running test on
// any warning or critical message of the program's own logging categories ("tavlora.*"),
// unless an ExpectedWarnings scope of the test expects it. A failure a test provokes on
// purpose is then visible in the test as an expectation, and every other one fails the test:
//
//     {
//         testwarnings::ExpectedWarnings scope(QStringLiteral("cannot be read"));
//         EXPECT_FALSE(readDamagedFile());
//     }
//
// The pattern is a regular expression searched in the message text (not its category). A
// scope that no warning matched fails the test too, so a scope cannot outlive the warning
// it was written for. Messages of other categories (Qt's own, debug and info messages)
// pass to the previous handler untouched.

#include <QByteArray>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace testwarnings
{

namespace detail
{

struct Expectation {
    QRegularExpression pattern;
    int matched = 0;
};

struct State {
    QMutex mutex;
    std::vector<Expectation *> expectations;
    QtMessageHandler previous = nullptr;
    bool unexpectedOutsideTests = false;
};

inline State &state()
{
    static State shared;
    return shared;
}

inline bool isWatched(QtMsgType type, const char *category)
{
    return (type == QtWarningMsg || type == QtCriticalMsg) && category
        && QByteArray::fromRawData(category, qstrlen(category)).startsWith("tavlora.");
}

inline void passOn(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const QtMessageHandler previous = state().previous)
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

inline void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    State &shared = state();
    if (!isWatched(type, context.category)) {
        passOn(type, context, message);
        return;
    }
    {
        QMutexLocker lock(&shared.mutex);
        // The innermost scope first, so that a narrow scope inside a broad one gets its own.
        for (auto it = shared.expectations.rbegin(); it != shared.expectations.rend(); ++it) {
            if ((*it)->pattern.match(message).hasMatch()) {
                ++(*it)->matched;
                return;
            }
        }
    }
    const std::string text = std::string(context.category) + ": " + message.toStdString();
    std::fprintf(stderr, "Unexpected warning: %s\n", text.c_str());
    // Outside a test (set-up of the whole program, a thread still running after its test)
    // there is nothing to fail but the run.
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << "Unexpected warning: " << text;
    } else {
        QMutexLocker lock(&shared.mutex);
        shared.unexpectedOutsideTests = true;
    }
}

} // namespace detail

// Called once by the test main, after the application object exists.
inline void install()
{
    detail::state().previous = qInstallMessageHandler(detail::handleMessage);
}

// True when a warning came while no test ran; the test main then fails the run.
inline bool hadUnexpectedWarningsOutsideTests()
{
    QMutexLocker lock(&detail::state().mutex);
    return detail::state().unexpectedOutsideTests;
}

// Expects warnings matching `pattern` (or each of `patterns`) while it lives, from any
// thread; by default every pattern must match at least once. `Any` is for a warning that
// depends on timing or on the machine.
class ExpectedWarnings
{
public:
    enum class Count { AtLeastOne, Any };

    explicit ExpectedWarnings(const QString &pattern, Count count = Count::AtLeastOne)
        : ExpectedWarnings(QStringList { pattern }, count)
    {
    }
    explicit ExpectedWarnings(const QStringList &patterns, Count count = Count::AtLeastOne)
        : m_count(count)
    {
        for (const QString &pattern : patterns) {
            auto expectation = std::make_unique<detail::Expectation>();
            expectation->pattern = QRegularExpression(pattern);
            if (!expectation->pattern.isValid())
                ADD_FAILURE() << "Not a regular expression: \"" << pattern.toStdString() << "\"";
            m_expectations.push_back(std::move(expectation));
        }
        QMutexLocker lock(&detail::state().mutex);
        for (const auto &expectation : m_expectations)
            detail::state().expectations.push_back(expectation.get());
    }
    ~ExpectedWarnings()
    {
        QStringList unmatched;
        {
            QMutexLocker lock(&detail::state().mutex);
            for (const auto &expectation : m_expectations) {
                std::erase(detail::state().expectations, expectation.get());
                if (expectation->matched == 0)
                    unmatched.append(expectation->pattern.pattern());
            }
        }
        if (m_count == Count::AtLeastOne) {
            for (const QString &pattern : unmatched)
                ADD_FAILURE() << "No warning matched \"" << pattern.toStdString() << "\"";
        }
    }
    ExpectedWarnings(const ExpectedWarnings &) = delete;
    ExpectedWarnings &operator=(const ExpectedWarnings &) = delete;

    // The warnings taken by all patterns together.
    int matched() const
    {
        QMutexLocker lock(&detail::state().mutex);
        int count = 0;
        for (const auto &expectation : m_expectations)
            count += expectation->matched;
        return count;
    }

private:
    std::vector<std::unique_ptr<detail::Expectation>> m_expectations;
    Count m_count;
};

} // namespace testwarnings
