#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ui
{

// For tests: the name a screen size goes by, "1024x600".
inline QString screenName(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// For tests: runs the one test `testName` ("Suite.Test") of this test program once more, in a
// program of its own on an offscreen screen of `size`, with the environment variable
// `variable` set to the screen's name so that the test there knows where it runs; fails the
// calling test, with what that program wrote, where the test does not pass there.
inline void expectTestPassesOnScreen(const QSize &size, const QString &testName, const char *variable)
{
    QTemporaryDir folder;
    QFile configuration(folder.filePath(QStringLiteral("screen.json")));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(QStringLiteral(R"({ "screens": [ { "name": "screen", "x": 0, "y": 0, "width": %1,
        "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })")
                            .arg(size.width())
                            .arg(size.height())
                            .toUtf8());
    configuration.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), screenName(size));
    environment.insert(
        QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configuration.fileName());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + testName });
    ASSERT_TRUE(program.waitForStarted());
    program.waitForFinished(-1);
    const std::string output = QString::fromUtf8(program.readAll()).toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace ui
