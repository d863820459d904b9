#include <QApplication>
#include <gtest/gtest.h>

// Every test executable runs inside a QApplication so that main-queue work, timers and
// widgets behave as they do in the program. Tests never need a display.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationName(QStringLiteral("TavloraTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
