/*
 * Checks the row rules with plain numbers and two facet states, one empty and one filled, without
 * building a table. Sections and kinds are tried at their edges, heights through a list of cases,
 * and edit styles, selection, moves and position titles by direct calls. The expected titles are
 * English, so the localized strings have to come back untranslated.
 */
#include "editor/RZNoteEditorRows.h"

#include <gtest/gtest.h>

namespace
{

using namespace RZNoteEditorRows;

const FacetState kEmpty {};
// Text, visual media and audio are set; hasVideo stays false.
const FacetState kFull { true, true, false, true };

TEST(RZNoteEditorRows, SectionsAndRowsFollowTheFacetsAndTheEditingState)
{
    EXPECT_EQ(numberOfSections(3, false), 4);
    EXPECT_EQ(numberOfSections(3, true), 0);
    EXPECT_EQ(numberOfRows(0, 3, false), 4);
    EXPECT_EQ(numberOfRows(2, 3, true), 5);
    EXPECT_EQ(numberOfRows(3, 3, true), 2);
    // Section 3 holds the note settings, so 4 is the first one past the table.
    EXPECT_EQ(numberOfRows(4, 3, true), 0);
    EXPECT_EQ(kind(ns::IndexPath::indexPathForRow(4, 0), 3, true), Kind::Controls);
    // The path that gave Controls above has no row without editing, as the facet then has rows 0
    // to 3 only.
    EXPECT_EQ(kind(ns::IndexPath::indexPathForRow(4, 0), 3, false), std::nullopt);
    EXPECT_EQ(kind(ns::IndexPath::indexPathForRow(1, 3), 3, false), Kind::Schedule);
    EXPECT_EQ(titleForHeader(3, 3), "Note Settings");
    EXPECT_TRUE(titleForHeader(0, 3).isEmpty());
    EXPECT_EQ(cellIds(), (QList<QString> { "Role", "Text", "Image", "Audio", "Controls" }));
}

TEST(RZNoteEditorRows, EmptyRowsAreLowAndThePadEnlargesFilledTextAndPictures)
{
    struct Case {
        Kind kind;
        FacetState facet;
        bool pad;
        int height;
    };
    const Case cases[] = {
        { Kind::Text, kEmpty, false, 40 },
        { Kind::Image, kEmpty, true, 40 },
        { Kind::Audio, kEmpty, true, 40 },
        { Kind::Text, kFull, false, 88 },
        { Kind::Text, kFull, true, 132 },
        { Kind::Image, kFull, false, 120 },
        { Kind::Image, kFull, true, 240 },
        { Kind::Audio, kFull, true, 44 },
        { Kind::Role, kEmpty, true, 44 },
        { Kind::Flagged, kFull, true, 50 },
        { Kind::Schedule, kEmpty, false, 50 },
    };
    // The kind and the pad flag are printed on failure, because all cases share this one
    // expectation.
    for (const Case &c : cases)
        EXPECT_EQ(height(c.kind, c.facet, c.pad), c.height) << cellId(c.kind).toStdString() << " pad " << c.pad;
}

TEST(RZNoteEditorRows, EditingStylesAndSelection)
{
    // A single facet can't be deleted; a second one makes deleting possible.
    EXPECT_EQ(editingStyle(Kind::Role, kEmpty, 1), EditingStyle::None);
    EXPECT_EQ(editingStyle(Kind::Role, kEmpty, 2), EditingStyle::Delete);
    EXPECT_EQ(editingStyle(Kind::Image, kFull, 1), EditingStyle::Delete);
    EXPECT_EQ(editingStyle(Kind::Image, kEmpty, 1), EditingStyle::Insert);
    EXPECT_EQ(editingStyle(Kind::Audio, kFull, 1), EditingStyle::Delete);
    EXPECT_EQ(editingStyle(Kind::Audio, kEmpty, 1), EditingStyle::Insert);
    EXPECT_EQ(editingStyle(Kind::Text, kFull, 3), EditingStyle::None);
    EXPECT_TRUE(indentsWhileEditing(Kind::Image));
    EXPECT_FALSE(indentsWhileEditing(Kind::Role));

    EXPECT_FALSE(canSelect(Kind::Role, kFull, false));
    EXPECT_TRUE(canSelect(Kind::Text, kEmpty, true));
    // Editing alone doesn't make an empty audio row selectable, while the filled image row below
    // needs no editing.
    EXPECT_FALSE(canSelect(Kind::Audio, kEmpty, true));
    EXPECT_TRUE(canSelect(Kind::Image, kFull, false));
    EXPECT_FALSE(canSelect(Kind::Controls, kFull, true));
    EXPECT_FALSE(canSelect(Kind::Flagged, kFull, true));
    EXPECT_TRUE(canSelect(Kind::Schedule, kEmpty, false));
}

TEST(RZNoteEditorRows, AMoveTargetsTheIndexBeforeTheFacetIsTakenOut)
{
    EXPECT_EQ(moveTarget(0, true, 3), std::nullopt);
    EXPECT_EQ(moveTarget(0, false, 3), 2);
    // 3 equals the facet count, which places the facet behind the last one.
    EXPECT_EQ(moveTarget(1, false, 3), 3);
    EXPECT_EQ(moveTarget(2, false, 3), std::nullopt);
    EXPECT_EQ(moveTarget(2, true, 3), 1);
    // Going up, section and target agree. Going down from 0 they differ: the target is 2, the new
    // section 1.
    EXPECT_EQ(movedSection(2, true), 1);
    EXPECT_FALSE(canMove(0, true, 3));
    EXPECT_FALSE(canMove(2, false, 3));
    EXPECT_TRUE(canMove(1, false, 3));
}

TEST(RZNoteEditorRows, ThePositionTitleDropsTheWordFromAHundredNotesOn)
{
    EXPECT_EQ(positionTitle(0, 5), "Note 1/5");
    // 99 notes is the longest list that keeps the word.
    EXPECT_EQ(positionTitle(98, 99), "Note 99/99");
    EXPECT_EQ(positionTitle(98, 100), "99/100");
}

} // namespace
