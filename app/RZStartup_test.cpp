#include "app/RZStartup.h"

#include "app/RZSingleInstance.h"
#include "platform/foundation/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// What a refusal shown as main() shows it put in front of the user, who closes its window.
struct ShownRefusal {
    bool windowShown = false;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    std::string standardError;
    int exitStatus = -1;
};

ShownRefusal showAsMainDoes(const RZStartupRefusal &refusal)
{
    ShownRefusal seen;
    // Runs once the window holds the program in its own loop, or, when nothing does, right after.
    QMetaObject::invokeMethod(
        qApp,
        [&seen] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                if (modal)
                    modal->close();
                return;
            }
            seen.windowShown = box->isVisible();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.informativeText = box->informativeText();
            seen.icon = box->icon();
            for (QAbstractButton *button : box->buttons())
                seen.buttons.append(button->text());
            box->buttons().constFirst()->click();
        },
        Qt::QueuedConnection);
    testing::internal::CaptureStderr();
    seen.exitStatus = refusal.show();
    seen.standardError = testing::internal::GetCapturedStderr();
    QCoreApplication::processEvents();
    return seen;
}

// A start in its own documents folder, made as the case needs it.
struct StartCase {
    const char *name;
    // Arranges what stops the start and answers the command line; what it answers besides lives
    // until the start has been tried.
    std::function<std::shared_ptr<void>(const QString &documents, QStringList *arguments)> arrange;
    int exitStatus;
    // Searched for in the message and in what to do.
    QString message;
    QString suggestion;
};

TEST(RZStartup, EachRefusalShowsAWindowWithWhyAndWhatToDoAndEndsAsBefore)
{
    const QString cloudSettings = ck::Configuration::configurationFilePath();
    const StartCase cases[] = {
        { "an option the program does not take",
            [](const QString &, QStringList *arguments) {
                arguments->append(QStringLiteral("--shuffle"));
                return nullptr;
            },
            2, QStringLiteral("shuffle"), QStringLiteral("tavlora --help") },
        { "an idiom it does not know",
            [](const QString &, QStringList *arguments) {
                *arguments << QStringLiteral("--idiom") << QStringLiteral("watch");
                return nullptr;
            },
            2, QStringLiteral("watch"), QStringLiteral("tavlora --help") },
        { "a documents folder that cannot be made",
            [](const QString &documents, QStringList *arguments) {
                // A file stands where a folder above it would have to be.
                testfiles::writeFile(documents + QStringLiteral("/Elsewhere"), "a file");
                (*arguments)[2] = documents + QStringLiteral("/Elsewhere/Tavlora");
                return nullptr;
            },
            1, QStringLiteral("cannot make its documents folder"), QStringLiteral("can be written") },
        { "a documents folder that cannot be written",
            [](const QString &documents, QStringList *) -> std::shared_ptr<void> {
                auto unwritable = std::make_shared<testfiles::UnwritableFolder>(documents);
                if (!unwritable->isUnwritable())
                    ADD_FAILURE() << "this file system cannot make a folder unwritable";
                return unwritable;
            },
            1, QStringLiteral("cannot write to its documents folder"), QStringLiteral("not read-only") },
        { "another program that holds the folder and does not answer",
            [](const QString &documents, QStringList *) -> std::shared_ptr<void> {
                auto held = std::make_shared<QLockFile>(documents + QStringLiteral("/.Tavlora.lock"));
                held->setStaleLockTime(0);
                EXPECT_TRUE(held->tryLock(0));
                return held;
            },
            1, QStringLiteral("already open"), QStringLiteral("Close the Tavlora") },
        { "a cloud URL on the command line that cannot be used",
            [](const QString &, QStringList *arguments) {
                *arguments << QStringLiteral("--cloud") << QStringLiteral("ftp://cards.example.org/cloud");
                return nullptr;
            },
            2, QStringLiteral("cloud URL is not usable"), QStringLiteral("\"--cloud\"") },
        { "a cloud settings file that cannot be used",
            [cloudSettings](const QString &, QStringList *) {
                testfiles::writeFile(cloudSettings, "ftp://cards.example.org/cloud\n");
                return std::shared_ptr<void>(nullptr, [cloudSettings](void *) { QFile::remove(cloudSettings); });
            },
            2, QStringLiteral("cloud URL is not usable"), QDir::toNativeSeparators(cloudSettings) },
    };
    for (const StartCase &start : cases) {
        SCOPED_TRACE(start.name);
        QTemporaryDir folder;
        const QString documents = folder.filePath(QStringLiteral("Tavlora"));
        ASSERT_TRUE(QDir().mkpath(documents));
        QStringList arguments { QStringLiteral("tavlora"), QStringLiteral("--documents"), documents };
        const std::shared_ptr<void> arranged = start.arrange(documents, &arguments);

        RZStartup startup;
        ASSERT_EQ(startup.prepare(arguments), RZStartup::Outcome::Refused);
        const RZStartupRefusal &refusal = startup.refusal();
        EXPECT_TRUE(refusal.message.contains(start.message)) << refusal.message.toStdString();
        EXPECT_TRUE(refusal.suggestion.contains(start.suggestion)) << refusal.suggestion.toStdString();

        const ShownRefusal seen = showAsMainDoes(refusal);
        EXPECT_TRUE(seen.windowShown);
        EXPECT_EQ(seen.title, QStringLiteral("Tavlora"));
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.text, refusal.message);
        EXPECT_EQ(seen.informativeText, refusal.suggestion);
        EXPECT_EQ(seen.buttons, QStringList { QStringLiteral("Quit") });
        EXPECT_NE(seen.standardError.find(refusal.message.toStdString()), std::string::npos) << seen.standardError;
        EXPECT_NE(seen.standardError.find(refusal.suggestion.toStdString()), std::string::npos) << seen.standardError;
        EXPECT_EQ(seen.exitStatus, start.exitStatus);
    }
}

// The usage and a server's set-up are asked for on terminals, of servers among them, that have no
// display: the program answers them without one.
TEST(RZStartup, TheTerminalsQuestionsNeedNoDisplay)
{
    const struct {
        QStringList arguments;
        int exitCode;
        const char *answer;
    } cases[] = {
        { { QStringLiteral("--help") }, 0, "--documents" },
        { { QStringLiteral("-h") }, 0, "--documents" },
        { { QStringLiteral("--help-all") }, 0, "--documents" },
        { { QStringLiteral("--idiom"), QStringLiteral("phone"), QStringLiteral("--help") }, 0, "--documents" },
        { { QStringLiteral("--cloud-setup"), QStringLiteral("sqlite:/tmp/container.sqlite") }, 2, "PostgreSQL" },
    };
    for (const auto &each : cases) {
        QTemporaryDir folder;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TAVLORA_PROGRAM_PATH), each.arguments);
        ASSERT_TRUE(program.waitForFinished(-1));
        const QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << each.arguments.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), each.exitCode) << each.arguments.join(' ').toStdString() << said.toStdString();
        EXPECT_TRUE(said.contains(each.answer)) << each.arguments.join(' ').toStdString() << said.toStdString();
    }
}

// A terminal's question is answered there; a start that can go on holds the folder.
TEST(RZStartup, HelpAndAStartThatCanGoOnShowNoRefusal)
{
    QTemporaryDir folder;
    const QString documents = folder.filePath(QStringLiteral("Tavlora"));

    RZStartup help;
    EXPECT_EQ(help.prepare({ QStringLiteral("tavlora"), QStringLiteral("--help") }), RZStartup::Outcome::Help);
    EXPECT_TRUE(help.helpText().contains(QStringLiteral("--documents")));
    EXPECT_TRUE(help.refusal().message.isEmpty());

    RZStartup start;
    ASSERT_EQ(start.prepare({ QStringLiteral("tavlora"), QStringLiteral("--documents"), documents }),
        RZStartup::Outcome::Start)
        << start.refusal().message.toStdString();
    EXPECT_TRUE(QFileInfo(documents).isDir());
    EXPECT_TRUE(start.instance());
    EXPECT_EQ(start.cloud(), ck::Configuration::defaultConfiguration());

    // The folder is this program's now: a later start hands its files over instead.
    RZStartup later;
    EXPECT_EQ(later.prepare({ QStringLiteral("tavlora"), QStringLiteral("--documents"), documents }),
        RZStartup::Outcome::HandedOver);
}

} // namespace
