/*
 * Runs the session rules through tables of plain inputs and expected answers, without building a
 * widget or a model object. Each row is one call, and most loops add a trace naming the row, so a
 * failure can be found in its table. An expected nullopt means that the key is not the screen's to
 * handle. The expected texts equal the localization keys, so these tests count on the lookup
 * giving the keys back unchanged.
 */
#include "study/screens/RZSessionScreenRules.h"

#include <gtest/gtest.h>

using rzsession::Follow;
using rzsession::KeyCommand;

// Covers the order of the checks as well as their answers: the page is settled against the
// occurrence first, and the slides matter only where the two are equal.
TEST(RZSessionScreenRules, TheControllerFollowsThePagingView)
{
    // In the results row the missing card makes no difference, because page 5 is already
    // recognised as next to occurrence 4. The rows with page 3 and occurrence 3 differ only in
    // their slides: 2 against 1 steps back, 1 against 2 steps forward, and 0 against 3 is no
    // neighbour, so the card's slide is taken over directly.
    const struct {
        qsizetype page;
        qsizetype occurrence;
        qsizetype slideInSet;
        std::optional<qsizetype> cardSlide;
        Follow expected;
    } cases[] = {
        { 2, 3, 0, 0, Follow::PreviousSlideSet },
        { 4, 3, 0, 0, Follow::NextSlideSet },
        // The results page, one past the last occurrence, moves the controller on too.
        { 5, 4, 1, std::nullopt, Follow::NextSlideSet },
        { 3, 3, 2, 1, Follow::PreviousSlide },
        { 3, 3, 1, 2, Follow::NextSlide },
        { 3, 3, 1, 1, Follow::TakeSlideAndFacet },
        { 3, 3, 0, 3, Follow::TakeSlideAndFacet },
        { 7, 3, 0, 0, Follow::MoveToOccurrence },
        { 0, 6, 0, 0, Follow::MoveToOccurrence },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " occurrence " << c.occurrence);
        EXPECT_EQ(rzsession::follow(c.page, c.occurrence, c.slideInSet, c.cardSlide), c.expected);
    }
}

// Bare means nothing held except the keypad flag, which is why Right and Enter still act when they
// carry it, while Shift or Ctrl silences an arrow. F is the reverse: it needs Ctrl, and Shift held
// as well does not stop it.
TEST(RZSessionScreenRules, ArrowsActOnlyBareAndFlaggingNeedsCtrl)
{
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyCommand> expected;
    } cases[] = {
        { Qt::Key_Right, Qt::NoModifier, KeyCommand::NextSlide },
        { Qt::Key_Right, Qt::KeypadModifier, KeyCommand::NextSlide },
        { Qt::Key_Left, Qt::NoModifier, KeyCommand::PreviousSlide },
        { Qt::Key_Up, Qt::NoModifier, KeyCommand::GradeCorrect },
        { Qt::Key_Down, Qt::NoModifier, KeyCommand::GradeIncorrect },
        { Qt::Key_F, Qt::ControlModifier, KeyCommand::ToggleFlag },
        { Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, KeyCommand::ToggleFlag },
        { Qt::Key_Right, Qt::ShiftModifier, std::nullopt },
        { Qt::Key_Up, Qt::ControlModifier, std::nullopt },
        { Qt::Key_F, Qt::NoModifier, std::nullopt },
        { Qt::Key_F, Qt::ShiftModifier, std::nullopt },
        { Qt::Key_Space, Qt::NoModifier, std::nullopt },
        { Qt::Key_Return, Qt::NoModifier, KeyCommand::TurnCard },
        { Qt::Key_Enter, Qt::KeypadModifier, KeyCommand::TurnCard },
        { Qt::Key_Return, Qt::ControlModifier, std::nullopt },
    };
    for (const auto &c : cases) {
        // The flags are printed as a number, as gtest has no readable form for them.
        SCOPED_TRACE(testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
        EXPECT_EQ(rzsession::keyCommand(c.key, c.modifiers), c.expected);
    }
}

TEST(RZSessionScreenRules, TheLettersOfTheChoicesPressTheirButtonsOnlyBare)
{
    // The rows also probe both ends of the range: the code of 1 lies below that of A, and those of
    // F and Right lie above that of E.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<int> tag;
    } cases[] = {
        { Qt::Key_A, Qt::NoModifier, 0 },
        { Qt::Key_C, Qt::KeypadModifier, 2 },
        { Qt::Key_E, Qt::NoModifier, 4 },
        // Past the fifth button, and the flag's letter.
        { Qt::Key_F, Qt::NoModifier, std::nullopt },
        { Qt::Key_Z, Qt::NoModifier, std::nullopt },
        { Qt::Key_1, Qt::NoModifier, std::nullopt },
        { Qt::Key_A, Qt::ShiftModifier, std::nullopt },
        { Qt::Key_B, Qt::ControlModifier, std::nullopt },
        { Qt::Key_Right, Qt::NoModifier, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
        EXPECT_EQ(rzsession::choiceButtonForKey(c.key, c.modifiers), c.tag);
    }
}

TEST(RZSessionScreenRules, ThePositionAndTheChoiceButtons)
{
    // Index 2 is the third occurrence and reads as 3; the count is shown as given.
    EXPECT_EQ(rzsession::positionText(QStringLiteral("Spanish"), 2, 12), QStringLiteral("Spanish 3|12"));
    EXPECT_EQ(rzsession::positionText(QString(), 0, 1), QStringLiteral("No Stack 1|1"));

    // A question with four answers: A to D, not E.
    QList<bool> enabled;
    // Five facets are the question and four answers, so tags 0 to 3 are below 5 - 1 and tag 4 is
    // not.
    for (int tag = 0; tag < rzsession::kNumberOfChoiceButtons; ++tag)
        enabled.append(rzsession::choiceButtonIsEnabled(tag, 5));
    EXPECT_EQ(enabled, (QList<bool> { true, true, true, true, false }));
    // With no facets the limit is -1, which even tag 0 does not get below; an unsigned count would
    // wrap round and enable the button.
    EXPECT_FALSE(rzsession::choiceButtonIsEnabled(0, 0));
}

TEST(RZSessionScreenRules, AChoiceButtonShowsItsLetterAndItsWholeAnswer)
{
    // White space at the ends is dropped and a line break becomes one space. An empty answer gives
    // the bare letter without the two separating spaces. The last answer has 1001 characters, one
    // too many, so 999 of them and the ellipsis are shown, 1000 in all.
    const struct {
        int tag;
        QString answer;
        QString title;
    } cases[] = {
        { 0, "Paris", "A  Paris" },
        { 4, "  two\nlines ", "E  two lines" },
        { 1, "", "B" },
        { 2, "a very long answer that goes on and on", "C  a very long answer that goes on and on" },
        { 3, QString(rzsession::kChoiceButtonTextLength + 1, 'x'),
            "D  " + QString(rzsession::kChoiceButtonTextLength - 1, 'x') + QChar(0x2026) },
    };
    // The answer itself is printed on failure and serves to tell the rows apart.
    for (const auto &c : cases)
        EXPECT_EQ(rzsession::choiceButtonTitle(c.tag, c.answer), c.title) << c.answer.toStdString();
}

// Each of the five slideshow entities appears in some row, and the slide set comes after an
// unrelated note, so a single match anywhere in the list has to be enough.
TEST(RZSessionScreenRules, OnlyAMergeThatNamesASlideshowEntityReloads)
{
    const struct {
        // Only labels the row in the trace; it is not passed to the rule.
        const char *name;
        QVariantMap userInfo;
        bool reloads;
    } cases[] = {
        { "no entity names", {}, false },
        { "notes only",
            { { QStringLiteral("entities"), QStringList { QStringLiteral("RZNote"), QStringLiteral("RZNoteFacet") } } },
            false },
        { "a slide set",
            { { QStringLiteral("entities"), QStringList { QStringLiteral("RZNote"), QStringLiteral("RZSlideSet") } } },
            true },
        { "the slideshow", { { QStringLiteral("entities"), QStringList { QStringLiteral("RZSlideshow") } } }, true },
        { "an occurrence", { { QStringLiteral("entities"), QStringList { QStringLiteral("RZSlideSetOccurrence") } } },
            true },
        { "a facet occurrence",
            { { QStringLiteral("entities"), QStringList { QStringLiteral("RZSlideFacetOccurrence") } } }, true },
        { "a slide", { { QStringLiteral("entities"), QStringList { QStringLiteral("RZSlide") } } }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rzsession::mergeTouchesSlideshow(c.userInfo), c.reloads);
    }
}
