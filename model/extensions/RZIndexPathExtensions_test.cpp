/*
 * Covers the path helpers together with the index path type beneath them. The first tests build
 * note and facet paths, read them back and expand them into sequences. The later ones pin what
 * containers need from the type: a strict order, equality, matching hashes and a round trip
 * through QVariant.
 */
#include "model/extensions/RZIndexPathExtensions.h"

#include <QHash>
#include <QSet>
#include <QVariant>
#include <gtest/gtest.h>
#include <unordered_set>

TEST(RZIndexPathExtensions, NoteAndFacetPathsReadBackTheirParts)
{
    const ns::IndexPath notePath = rz::indexPathForNote(7, 2);
    EXPECT_EQ(notePath, (ns::IndexPath { 2, 7 }));
    EXPECT_EQ(rz::box(notePath), 2);
    EXPECT_EQ(rz::note(notePath), 7);
    // A note path has no third index, so asking for its facet gives NotFound and not a
    // valid-looking 0.
    EXPECT_EQ(rz::facet(notePath), ns::IndexPath::NotFound);

    const ns::IndexPath facetPath = rz::indexPathForFacet(1, 7, 2);
    EXPECT_EQ(facetPath.length(), 3);
    EXPECT_EQ(rz::box(facetPath), 2);
    EXPECT_EQ(rz::note(facetPath), 7);
    EXPECT_EQ(rz::facet(facetPath), 1);
    EXPECT_EQ(facetPath.indexAtPosition(-1), ns::IndexPath::NotFound);
    // Adding a facet index to a note path must give the same path as building the facet path
    // directly.
    EXPECT_EQ(notePath.indexPathByAddingIndex(1), facetPath);
}

TEST(RZIndexPathExtensions, SequencesOfNotesAndRows)
{
    EXPECT_EQ(rz::noteIndexPathSequenceForNumberOfNotes(rz::indexPathForNote(4, 1), 3),
        (QList<ns::IndexPath> { { 1, 4 }, { 1, 5 }, { 1, 6 } }));
    // Starting from a facet path, the facet index is left out of the result.
    EXPECT_EQ(rz::noteIndexPathSequenceForNumberOfNotes(rz::indexPathForFacet(0, 4, 1), 1),
        QList<ns::IndexPath> { rz::indexPathForNote(4, 1) });
    EXPECT_TRUE(rz::noteIndexPathSequenceForNumberOfNotes(rz::indexPathForNote(4, 1), 0).isEmpty());

    const QList<ns::IndexPath> rows = rz::indexPathsFromRangeOfRows(5, 2, 3);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).section(), 3);
    EXPECT_EQ(rows.at(0).row(), 5);
    EXPECT_EQ(rows.at(1), ns::IndexPath::indexPathForRow(6, 3));
    EXPECT_TRUE(rz::indexPathsFromRangeOfRows(5, 0, 3).isEmpty());
}

TEST(RZIndexPathExtensions, PathsOrderIndexByIndexWithPrefixesFirst)
{
    struct Case {
        ns::IndexPath lesser;
        ns::IndexPath greater;
    };
    // The pairs cover a first index that outweighs a larger second one, a tie settled by the
    // second index, a prefix before its extension, the empty path before all others here, and a
    // longer path that still comes first because 1 is less than 2.
    for (const Case &c : QList<Case> {
             { { 0, 5 }, { 1, 0 } },
             { { 1, 2 }, { 1, 3 } },
             { { 1, 2 }, { 1, 2, 0 } },
             { {}, { 0 } },
             { { 1, 9, 9 }, { 2 } },
         }) {
        EXPECT_LT(c.lesser, c.greater);
        EXPECT_GT(c.greater, c.lesser);
        EXPECT_NE(c.lesser, c.greater);
    }
    EXPECT_EQ((ns::IndexPath { 1, 2 }) <=> (ns::IndexPath { 1, 2 }), std::strong_ordering::equal);
}

TEST(RZIndexPathExtensions, EqualPathsHashAlikeAndTravelInVariants)
{
    // The repeated [1, 2] collapses, while [2, 1] and [1, 2, 0] stay apart, which leaves three.
    const QSet<ns::IndexPath> qtSet { { 1, 2 }, { 1, 2 }, { 2, 1 }, { 1, 2, 0 } };
    EXPECT_EQ(qtSet.size(), 3);
    EXPECT_TRUE(qtSet.contains(rz::indexPathForNote(2, 1)));

    // This set hashes through std::hash, where QSet uses qHash, so the type has to support both.
    const std::unordered_set<ns::IndexPath> stdSet { { 1, 2 }, { 1, 2 }, { 2, 1 } };
    EXPECT_EQ(stdSet.size(), 2u);
    EXPECT_EQ(qHash(ns::IndexPath { 3, 4 }), qHash(rz::indexPathForNote(4, 3)));

    const QVariant boxed = QVariant::fromValue(rz::indexPathForFacet(0, 1, 2));
    EXPECT_EQ(boxed.value<ns::IndexPath>(), (ns::IndexPath { 2, 1, 0 }));
}
