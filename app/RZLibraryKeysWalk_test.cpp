#include "app/RZKeyboardWalkTestSupport.h"

namespace keywalk
{
namespace
{

// The library list's keys after the first start, by keys alone, in each idiom and at each
// window size.
struct LibraryKeysWalk : KeyboardWalk, ::testing::WithParamInterface<std::tuple<Idiom, QSize>> {
    LibraryKeysWalk()
        : KeyboardWalk(std::get<Idiom>(GetParam()))
    {
    }
    // The highlighted row of the list with the keys.
    static QString chosenRow()
    {
        ui::TableView *table = focusedTable();
        const std::optional<ns::IndexPath> row = table ? table->indexPathForSelectedRow() : std::nullopt;
        return row ? table->cell(*row).text : QString();
    }
    // What the library holds: each stack's notes out of the trash, and its trash.
    QStringList holdings() const
    {
        QStringList held = walk::stackContents(library());
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library()->managedObjectContext())) {
            for (RZNote *note : aCase->ownsContainedNotes() ? aCase->notes() : QList<RZNote *> {})
                held.append(QStringLiteral("%1 %2").arg(note->isTrash() ? "trash:" : "kept:", aCase->title()));
        }
        held.sort();
        return held;
    }
    // The first start, then the window at the size of the parameter, the phone's as narrow as
    // ever.
    void startAtSize()
    {
        ASSERT_NO_FATAL_FAILURE(firstStart());
        const QSize size = std::get<QSize>(GetParam());
        app->window()->resize(isPad() ? size : QSize(RZAppDelegate::kPhoneWindowSize.width(), size.height()));
        walk::settle(clock);
        windowSystemActivates();
    }
};

// End rings the sample group, which no key chose, and Delete takes nothing; on the stack
// chosen it asks first, naming what would go, and Escape keeps it all.
TEST_P(LibraryKeysWalk, DeleteTakesNothingTheKeysDidNotChooseAndAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(startAtSize());
    ASSERT_EQ(focused(), QStringLiteral("casesTable"));
    ASSERT_TRUE(until([&] { return walk::rows(focusedTable()).contains(QStringLiteral("Sample Notes")); }));
    // At the start the row highlighted is what shows beside it: every sample stack.
    EXPECT_EQ(chosenRow(), QStringLiteral("All Notes"));
    if (isPad()) {
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        EXPECT_EQ(
            walk::boxSizes(app->notesBrowserViewController()->noteCollectionView()), (QList<qsizetype> { 3, 6, 3 }));
    }
    const QStringList held = holdings();
    ASSERT_EQ(held.filter(QStringLiteral("kept:")).size(), 12);

    {
        SCOPED_TRACE("Delete on the group End rang");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_End));
        ASSERT_EQ(focusedRow(), QStringLiteral("Sample Notes"));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Delete));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(holdings(), held);
        EXPECT_TRUE(walk::rows(focusedTable()).contains(QStringLiteral("Sample Notes")));
        EXPECT_EQ(chosenRow(), QStringLiteral("All Notes"));
    }
    {
        SCOPED_TRACE("Delete on the stack chosen, answered by Escape");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains("Colours"); }));
        ASSERT_TRUE(arrowTo(QStringLiteral("Colours")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        if (!isPad()) {
            // The phone's notes list of the stack; back to the group's list on it.
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
            ASSERT_TRUE(until([&] { return focusedTable() && focusedTable()->objectName() == "casesTable"; }));
        }
        ASSERT_EQ(chosenRow(), QStringLiteral("Colours"));
        // The arrows leave the choice where it is.
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
        ASSERT_NE(focusedRow(), QStringLiteral("Colours"));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Delete));
        const auto question = ui::Presenter::shared().topAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Move \u201cColours\u201d to the Trash?");
        EXPECT_EQ(question->message(), "Its 3 notes go to the Trash.");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(holdings(), held);
        windowSystemActivates();
        EXPECT_TRUE(walk::rows(focusedTable()).contains(QStringLiteral("Colours")));
        EXPECT_EQ(chosenRow(), QStringLiteral("Colours"));
    }
}

// Ctrl+N from the library list asks which sample stack takes the note, Return taking the first,
// which the keys are on; the editor's Escape ends it. Pressed again once the window has the keys back, it
// adds to the stack shown now, each time.
TEST_P(LibraryKeysWalk, NewNoteByKeysAgainAndAgain)
{
    ASSERT_NO_FATAL_FAILURE(startAtSize());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_N, Qt::ControlModifier));
        if (round == 0) {
            const auto question = ui::Presenter::shared().topAlert();
            ASSERT_TRUE(question);
            ASSERT_EQ(question->title(), "Add the Note to Which Stack?");
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        }
        ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }));
        EXPECT_TRUE(editor()->editing()->isAddingNewNote());
        EXPECT_EQ(app->casesController()->rootCases().value(0)->title(), "Welcome");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return ui::Presenter::shared().modals().isEmpty(); }));
    }
    EXPECT_EQ(holdings().filter(QStringLiteral("kept:")).size(), 12);
}

INSTANTIATE_TEST_SUITE_P(EachIdiomAndSize, LibraryKeysWalk,
    ::testing::Combine(
        ::testing::Values(Idiom::Pad, Idiom::Phone), ::testing::Values(QSize(1280, 720), QSize(1024, 600))),
    [](const ::testing::TestParamInfo<std::tuple<Idiom, QSize>> &info) {
        const bool pad = std::get<Idiom>(info.param) == Idiom::Pad;
        const QSize size = std::get<QSize>(info.param);
        const int width = pad ? size.width() : RZAppDelegate::kPhoneWindowSize.width();
        return std::string(pad ? "Pad" : "Phone") + "At" + std::to_string(width) + "x" + std::to_string(size.height());
    });

} // namespace
} // namespace keywalk
