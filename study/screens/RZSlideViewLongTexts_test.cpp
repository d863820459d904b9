#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QTextDocument>

namespace
{

// A session of a note whose facets hold megabytes, of one paragraph and of many lines: each
// card shows the beginning of its facet's text, and the keys turn from one to the next.
TEST(RZSlideViewLongTexts, EachCardOfALongNoteShowsTheBeginningOfItsText)
{
    SessionFixture f;
    const QString paragraph = QStringLiteral("Lorem ipsum dolor sit amet. ").repeated(20000);
    const QString lines = QStringLiteral("A line of the back.\n").repeated(20000);
    RZManualCase *cards = f.stack(QStringLiteral("Long"));
    f.note(cards, { paragraph, lines });
    f.study(cards);
    RZSlideshowView *view = f.screen->slideshowView();
    const auto shownText = [&](qsizetype place) {
        f.driver->step(1);
        const RZSlideView *card = view->slideViewsForSlideSet(view->pageIndex()).value(place);
        if (!card || !card->isLoaded() || !card->textDocument())
            return QString();
        return card->textDocument()->toRawText().replace(QChar::LineSeparator, QLatin1Char('\n')).trimmed();
    };

    const QString front = shownText(0);
    EXPECT_GT(front.size(), 1000);
    EXPECT_TRUE(paragraph.startsWith(front));
    f.press(Qt::Key_Return);
    EXPECT_EQ(view->slideViewIndex(), 1);
    const QString back = shownText(1);
    EXPECT_GT(back.count(QLatin1Char('\n')), 10);
    EXPECT_TRUE(lines.startsWith(back));
}

} // namespace
