#include "app/RZAppDelegate.h"
#include "app/RZWalkTestSupport.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <set>

namespace
{

using Idiom = ui::Device::Idiom;

struct Look {
    Idiom idiom;
    bool dark;
};

// What a Tab stop of this kind does with the keys; empty for a kind that does nothing with them.
QString whatItDoes(const QWidget *widget)
{
    if (qobject_cast<const QAbstractButton *>(widget))
        return QStringLiteral("presses");
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return QStringLiteral("types");
    if (qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QGraphicsView *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSlider *>(widget))
        return QStringLiteral("chooses");
    if (const auto *area = qobject_cast<const QScrollArea *>(widget);
        area && (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0))
        return QStringLiteral("scrolls");
    return {};
}

// A round of Tab through the window, in each idiom, light and dark, at the size a small
// screen gives and at a desktop's: every place Tab stops does something with the keys and
// shows it by a ring whose pixels differ from what shows there without it by a contrast of
// 3:1 or more, over at least a line around the widget.
struct FocusIndicatorWalk : walk::Walk, ::testing::WithParamInterface<Look> {
    QPalette before = QApplication::palette();

    FocusIndicatorWalk()
        : Walk({ .idiom = GetParam().idiom })
    {
    }
    void SetUp() override
    {
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
        if (GetParam().dark) {
            QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::Text, Qt::white);
            dark.setColor(QPalette::ButtonText, Qt::white);
            QApplication::setPalette(dark);
        }
    }
    void TearDown() override
    {
        Walk::TearDown();
        QApplication::setPalette(before);
    }
};

TEST_P(FocusIndicatorWalk, EveryTabStopDoesSomethingAndShowsARingThatStandsOut)
{
    for (const QSize size : { QSize(1024, 600), QSize(1280, 720) }) {
        SCOPED_TRACE(testing::Message() << size.width() << " by " << size.height());
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
        app->window()->resize(GetParam().idiom == Idiom::Phone ? QSize(RZAppDelegate::kPhoneWindowSize.width(), size.height())
                                                               : size);
        walk::settle(clock);
        std::set<QString> kinds;
        QList<const QWidget *> seen;
        for (int i = 0; i < 80; ++i) {
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Tab)) << "no window of the program has the keys";
            walk::settle(clock);
            QWidget *stop = ui::TestDriver::keyReceiver();
            ASSERT_TRUE(stop);
            if (seen.contains(stop))
                break;
            seen.append(stop);
            const QString kind = QString::fromLatin1(stop->metaObject()->className());
            kinds.insert(kind);
            SCOPED_TRACE(testing::Message() << kind.toStdString() << " " << stop->objectName().toStdString());
            EXPECT_FALSE(whatItDoes(stop).isEmpty()) << "a Tab stop that does nothing with the keys";
            QWidget *ring = ui::focusRingAround(stop);
            ASSERT_TRUE(ring) << "a Tab stop that shows no ring";
            QWidget *place = ring->parentWidget();
            const QRect where = ring->geometry();
            const QImage with = place->grab(where).toImage();
            ring->hide();
            const QImage without = place->grab(where).toImage();
            ring->show();
            EXPECT_GE(ui::TestDriver::pixelsChangedByContrast(without, with), 2 * (where.width() + where.height()));
        }
        EXPECT_GE(seen.size(), 3);
        QStringList found(kinds.cbegin(), kinds.cend());
        RecordProperty("kinds", found.join(QLatin1Char(' ')).toStdString());
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
    }
}

INSTANTIATE_TEST_SUITE_P(IdiomsAndPalettes, FocusIndicatorWalk,
    ::testing::Values(Look { Idiom::Pad, false }, Look { Idiom::Pad, true }, Look { Idiom::Phone, false },
        Look { Idiom::Phone, true }),
    [](const ::testing::TestParamInfo<Look> &info) {
        return std::string(info.param.idiom == Idiom::Phone ? "Phone" : "Pad") + (info.param.dark ? "Dark" : "Light");
    });

} // namespace
