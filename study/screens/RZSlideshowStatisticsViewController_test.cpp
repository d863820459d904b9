/*
 * Checks that the results page counts a session's slide sets by grade and shows the same counts in
 * its pie and in both sets of labels. Each test fills a slideshow through addSlideSets, hands it
 * to the controller and then makes a TestDriver, which brings the page on screen. Where the counts
 * matter, shown reads them back from the widgets. The order is needed: the graph's view exists
 * only once the page is loaded, and a new grade or slideshow waits for the next update or
 * appearance.
 */
#include "study/screens/RZSlideshowStatisticsViewController.h"

#include "platform/ui/IdiomScope.h"
#include "platform/ui/TestDriver.h"
#include "study/StudyTestSupport.h"
#include "study/screens/RZPieChartView.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <tuple>

namespace
{

using studytest::StudyFixture;

// Slide sets of `slideshow` with the given grades, the first one occurring three times.
QList<RZSlideSet *> addSlideSets(StudyFixture &fixture, RZSlideshow *slideshow, const QList<int> &grades)
{
    RZManualCase *stack = fixture.addStack(QStringLiteral("Stack"), 1);
    QList<RZSlideSet *> slideSets;
    for (qsizetype i = 0; i < grades.size(); ++i) {
        RZNote *note = fixture.addCard(stack, QStringLiteral("n%1").arg(i), QStringLiteral("back"));
        auto *slideSet = fixture.stack.insert<RZSlideSet>("RZSlideSet");
        slideSet->setNote(note);
        slideSet->setGrade(grades.at(i));
        // Grades { 2, 1, 0 } give three slide sets but five occurrences, so a page that counted
        // occurrences would show three incorrect answers instead of one.
        for (int occurrences = i == 0 ? 3 : 1; occurrences > 0; --occurrences) {
            auto *occurrence = fixture.stack.insert<RZSlideSetOccurrence>("RZSlideSetOccurrence");
            occurrence->setSlideSet(slideSet);
            occurrence->setSlideshow(slideshow);
        }
        slideSets.append(slideSet);
    }
    return slideSets;
}

// What the page shows: the pie's values as its view reads them and one set of labels.
struct Shown {
    // In the order of the records: incorrect, correct, unstudied.
    QList<double> pie;
    QStringList labels;
};

// Reads what the last update left in the widgets instead of recounting the slideshow. The suffix
// is empty for the pad's labels and "Phone" for the phone's.
Shown shown(RZSlideshowStatisticsViewController &controller, const QString &suffix)
{
    Shown page;
    const RZPieChartDataSource *source = controller.graphHostView()->dataSource();
    for (qsizetype record = 0; record < source->numberOfRecordsForPlot(); ++record)
        page.pie.append(source->numberForPlot(record));
    for (const char *outlet :
        { "percentCorrect", "percentIncorrect", "correctScore", "incorrectScore", "unstudiedScore" }) {
        // findChild goes by the object name and finds hidden labels too, so the idiom that is not
        // on screen can be read as well.
        const auto *label = controller.view()->findChild<QLabel *>(QLatin1String(outlet) + suffix + "Label");
        // A label that is not found becomes a readable mismatch instead of a null access.
        page.labels.append(label ? label->text() : QStringLiteral("<missing>"));
    }
    return page;
}

TEST(RZSlideshowStatisticsViewController, AppearingShowsThePieAndTheTextsOfTheSession)
{
    // Shares are taken of the answered slide sets only: 3 correct and 1 incorrect give 75% and
    // 25%, whatever the 2 unstudied. With nothing answered both are 0%. With 1 of 8 correct the
    // exact shares are 12.5 and 87.5, and the two texts still add up to 100.
    const struct {
        QList<int> grades;
        QList<double> pie;
        QStringList labels;
    } cases[] = {
        { {}, { 0, 0, 0 }, { "0%", "0%", "0", "0", "0 Unstudied" } },
        // The repeated first slide set counts once.
        { { 1, 1, 2, 0, 1, 0 }, { 1, 3, 2 }, { "75%", "25%", "3", "1", "2 Unstudied" } },
        { { 1, 2, 2, 2, 2, 2, 2, 2 }, { 7, 1, 0 }, { "12%", "88%", "1", "7", "0 Unstudied" } },
    };
    for (const auto &session : cases) {
        SCOPED_TRACE(session.labels.join(QLatin1Char(' ')).toStdString());
        StudyFixture fixture;
        addSlideSets(fixture, fixture.slideshow, session.grades);
        RZSlideshowStatisticsViewController controller;
        controller.setSlideshow(fixture.slideshow);
        const ui::TestDriver driver(&controller);
        // The pad's labels are on screen; the phone's twins say the same.
        ASSERT_NE(driver.find<QLabel>(QStringLiteral("percentCorrectLabel")), nullptr);
        // The driver passes over hidden labels, so null means hidden here, not absent.
        EXPECT_EQ(driver.find<QLabel>(QStringLiteral("percentCorrectPhoneLabel")), nullptr);
        for (const QString &suffix : { QString(), QStringLiteral("Phone") }) {
            const Shown page = shown(controller, suffix);
            EXPECT_EQ(page.pie, session.pie);
            EXPECT_EQ(page.labels, session.labels);
        }
    }
}

TEST(RZSlideshowStatisticsViewController, RecountsOnUpdateAndFollowsAnotherSlideshow)
{
    StudyFixture fixture;
    const QList<RZSlideSet *> slideSets = addSlideSets(fixture, fixture.slideshow, { 2, 1, 0 });
    RZSlideshowStatisticsViewController controller;
    controller.setSlideshow(fixture.slideshow);
    const ui::TestDriver driver(&controller);
    EXPECT_EQ(shown(controller, QString()).labels, QStringList({ "50%", "50%", "1", "1", "1 Unstudied" }));

    // The repeated slide set, answered wrongly and regraded correct, moves on the next update.
    slideSets.at(0)->setGrade(1);
    // Now 2 of 3 answered are correct, which rounds to 67% and 33%, and nothing is left unstudied.
    slideSets.at(2)->setGrade(2);
    controller.update();
    for (const QString &suffix : { QString(), QStringLiteral("Phone") }) {
        const Shown page = shown(controller, suffix);
        EXPECT_EQ(page.pie, QList<double>({ 1, 2, 0 }));
        EXPECT_EQ(page.labels, QStringList({ "67%", "33%", "2", "1", "0 Unstudied" }));
    }

    // Another slideshow is counted from the next update on.
    auto *other = fixture.stack.context->insertNewObject<RZSlideshow>(RZSlideshow::kEntityName);
    addSlideSets(fixture, other, { 0, 0 });
    controller.setSlideshow(other);
    // The pie's controller takes the new slideshow at once; only the counting waits for update().
    EXPECT_EQ(controller.scorePieChartController().slideshow(), other);
    controller.update();
    const Shown page = shown(controller, QString());
    EXPECT_EQ(page.pie, QList<double>({ 0, 0, 2 }));
    EXPECT_EQ(page.labels, QStringList({ "0%", "0%", "0", "0", "2 Unstudied" }));
}

TEST(RZSlideshowStatisticsViewController, EachIdiomShowsItsOwnLabelsAndPieRadius)
{
    const struct {
        ui::Device::Idiom idiom;
        double radius;
        const char *visible;
        const char *hidden;
    } idioms[] = {
        { ui::Device::Idiom::Pad, 250, "unstudiedScoreLabel", "unstudiedScorePhoneLabel" },
        { ui::Device::Idiom::Phone, 110, "unstudiedScorePhoneLabel", "unstudiedScoreLabel" },
    };
    for (const auto &idiom : idioms) {
        SCOPED_TRACE(idiom.radius);
        // In force before the controller and its view are made and until the end of the round, so
        // the page is built and shown under one idiom.
        const ui::IdiomScope scope(idiom.idiom);
        StudyFixture fixture;
        addSlideSets(fixture, fixture.slideshow, { 0 });
        RZSlideshowStatisticsViewController controller;
        controller.setSlideshow(fixture.slideshow);
        const ui::TestDriver driver(&controller);
        const auto *visible = driver.find<QLabel>(QLatin1String(idiom.visible));
        ASSERT_NE(visible, nullptr);
        EXPECT_EQ(visible->text(), QStringLiteral("1 Unstudied"));
        EXPECT_EQ(driver.find<QLabel>(QLatin1String(idiom.hidden)), nullptr);
        // Each count on screen stands right over the word that says what it counts.
        const QString suffix = idiom.idiom == ui::Device::Idiom::Phone ? QStringLiteral("Phone") : QString();
        for (const auto &[count, caption, word] : { std::tuple { "correctScore", "correctCaption", "Correct" },
                 std::tuple { "incorrectScore", "incorrectCaption", "Incorrect" } }) {
            SCOPED_TRACE(word);
            const auto *number = driver.find<QLabel>(QLatin1String(count) + suffix + QStringLiteral("Label"));
            const auto *label = driver.find<QLabel>(QLatin1String(caption) + suffix + QStringLiteral("Label"));
            ASSERT_TRUE(number && label);
            EXPECT_EQ(label->text(), QLatin1String(word));
            EXPECT_EQ(number->accessibleName(), QLatin1String(word));
            // The two labels may have different parents, so both areas are brought into the page's
            // coordinates before they are compared.
            const QRect numberArea(number->mapTo(controller.view(), QPoint()), number->size());
            const QRect labelArea(label->mapTo(controller.view(), QPoint()), label->size());
            EXPECT_EQ(labelArea.center().x(), numberArea.center().x());
            // QRect::bottom() is the last row inside: a number at top 0 with height 20 ends at 19,
            // and a caption right below it starts at 20.
            EXPECT_GE(labelArea.top(), numberArea.bottom());
            EXPECT_LT(labelArea.top() - numberArea.bottom(), 2 * number->height());
        }

        const RZPieChartStyle &style = controller.graphHostView()->style();
        EXPECT_EQ(style.pieRadius, idiom.radius);
        EXPECT_EQ(style.borderWidth, 0);
        // The pulled-out slice fits in the host view.
        EXPECT_GE(controller.graphHostView()->width(), 2 * (idiom.radius + 20));
        EXPECT_GE(controller.graphHostView()->height(), 2 * (idiom.radius + 20));
    }
}

} // namespace
