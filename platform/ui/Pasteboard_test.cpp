#include "platform/ui/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Each kind of content replaces the others, on the desktop's clipboard as on one in memory.
TEST(Pasteboard, EachContentReplacesWhatWasThere)
{
    QImage red(4, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QList<QUrl> urls { QUrl::fromLocalFile(QStringLiteral("/tmp/picture.PNG")) };
    ui::MemoryPasteboard memory;
    // The desktop's clipboard is the whole test process's: what it held goes back.
    const QString before = QGuiApplication::clipboard()->text();
    for (ui::Pasteboard *pasteboard : { static_cast<ui::Pasteboard *>(&memory), &ui::Pasteboard::general() }) {
        pasteboard->setImage(red);
        EXPECT_EQ(pasteboard->image().size(), QSize(4, 3));
        EXPECT_EQ(pasteboard->image().pixelColor(1, 1), QColor(Qt::red));
        EXPECT_TRUE(pasteboard->urls().isEmpty());

        pasteboard->setUrls(urls);
        EXPECT_EQ(pasteboard->urls(), urls);
        EXPECT_TRUE(pasteboard->image().isNull());

        pasteboard->setString(QStringLiteral("words"));
        EXPECT_EQ(pasteboard->string(), "words");
        EXPECT_TRUE(pasteboard->urls().isEmpty());
        EXPECT_TRUE(pasteboard->image().isNull());
    }
    QGuiApplication::clipboard()->setText(before);
}

} // namespace
