#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewCell.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZIndexPathExtensions.h"

namespace
{

// A note holding ten megabytes in a facet shows in the phone's list and on the pad's card by
// the beginning of its text: both lay out what they show each time they are drawn, and the
// whole text held the window up for long before the note could even be opened.
TEST(RZNotesOfLongTexts, TheListsRowAndTheCardShowTheBeginningOfATextOfMegabytes)
{
    BrowseScreensFixture f(ui::ScreenTestWindow::Shown::Later, new RZNotesBrowserViewController);
    const QString huge = QStringLiteral("Lorem ipsum dolor sit amet. ").repeated(10 * 1024 * 1024 / 28);
    RZNote *note = f.note(f.c, { huge, "short" });
    ASSERT_TRUE(f.save());

    const RZNoteRow row = RZNoteRow::forNote(note);
    ASSERT_EQ(row.columns.size(), 2);
    EXPECT_EQ(row.columns.first().text, huge.left(RZNoteRow::kMaximumTextLength));
    EXPECT_EQ(row.columns.at(1).text, "short");

    const ui::IdiomScope pad(ui::Device::Idiom::Pad);
    auto *browser = qobject_cast<RZNotesBrowserViewController *>(f.rootScreen);
    browser->setCasesController(f.shared);
    f.show();
    f.controller->setRootCases({ f.c });
    ASSERT_TRUE(f.pump([&] { return !f.controller->hasActiveLoads() && !browser->isLoadingMore(); }));
    for (const qsizetype facet : { 0, 1 }) {
        std::unique_ptr<RZNoteCollectionViewCell> card(
            browser->noteCollectionViewCellAtIndexPath(nullptr, rz::indexPathForFacet(facet, 0, 0)));
        EXPECT_EQ(card->text(), facet == 0 ? huge.left(RZNoteCollectionViewCell::kMaximumTextLength) : "short");
    }
    // The cards shown are drawn on the render queue, which is done with them before they go.
    RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
}

} // namespace
