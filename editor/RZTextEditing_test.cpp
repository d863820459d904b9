/*
 * Checks the text-editing functions and the facet role helpers by calling them directly, without
 * opening an editor screen. The inputs sit on the edges where an answer changes: first and last
 * facet, a run at the limit and one past it, and clipboards with one form of content or two.
 * Facets come from the editing fixture's note, pastes from QMimeData objects filled in place.
 */
#include "editor/EditorTestSupport.h"
#include "editor/RZFacetRoles.h"
#include "editor/RZTextEditing.h"

#include <QMimeData>
#include <QUrl>

namespace
{

TEST(RZTextEditing, FacetsAreTitledByRoleOrByTheirPlace)
{
    EditingFixture f;
    RZNote *note = f.note(f.c, { "a", "b", "c", "d" });
    // Only the second of four facets has a role, so "Facet 3" after it shows that a facet with a
    // role still uses up its number.
    note->noteFacets().at(1)->setRole(QStringLiteral("Answer"));
    EXPECT_EQ(RZTextEditing::titles(note->noteFacets()), (QStringList { "Facet 1", "Answer", "Facet 3", "Facet 4" }));
    EXPECT_FALSE(RZTextEditing::canShowPreviousFacet(0));
    EXPECT_TRUE(RZTextEditing::canShowNextFacet(2, 4));
    EXPECT_FALSE(RZTextEditing::canShowNextFacet(3, 4));
}

// A text of words, or of runs without a space up to the limit, is broken between words; one
// with a longer run anywhere in it, whose layout between words would hold the window up for
// minutes, is broken anywhere.
TEST(RZTextEditing, OnlyATextWithARunWithoutASpacePastTheLimitIsBrokenAnywhere)
{
    const QString run(RZTextEditing::kLongestRunBrokenBetweenWords, QLatin1Char('x'));
    // Three runs of 10000 on separate lines hold 30000 characters other than spaces, so that case
    // fails if the count is not restarted at a line break; the tab case does the same for tabs.
    const struct {
        const char *name;
        QString text;
        bool anywhere;
    } cases[] = {
        { "no text", QString(), false },
        { "a megabyte of words", QStringLiteral("Lorem ipsum dolor sit amet. ").repeated(40000), false },
        { "a run at the limit", run, false },
        { "a run past the limit", run + QLatin1Char('x'), true },
        { "a run past the limit after words", QStringLiteral("some words ") + run + QLatin1Char('x'), true },
        { "runs at the limit on lines of their own", (run + QLatin1Char('\n')).repeated(3), false },
        { "runs at the limit parted by a tab", run + QLatin1Char('\t') + run, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RZTextEditing::breaksLinesAnywhere(c.text), c.anywhere);
    }
}

TEST(RZTextEditing, APasteKeepsPlainTextAndLineBreaksOnly)
{
    EXPECT_EQ(RZTextEditing::combinedPaste({ "a", "b" }), "a\nb\n");
    // One string covers each rule: "\r\n", a lone "\r" and U+2028 each become one "\n", the tab
    // stays, and U+FFFC and the control characters go. Only the escape character itself is
    // dropped, so the printable "[0m" behind it remains.
    EXPECT_EQ(RZTextEditing::plainText(QStringLiteral("one\r\ntwo\rthree\u2028four\x01\x1b[0m\ufffc\tend")),
        "one\ntwo\nthree\nfour[0m\tend");

    QMimeData rich;
    // With HTML alone there is no plain text to prefer, so this takes the conversion path.
    rich.setHtml(QStringLiteral("<b>bold</b><script>alert(1)</script><img src=\"https://example.invalid/x.png\">"
                                "<p>line</p>"));
    const QStringList items = RZTextEditing::pastedItems(rich);
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items.first().startsWith("bold"));
    EXPECT_TRUE(items.first().contains("line"));
    EXPECT_FALSE(items.first().contains('<'));
    EXPECT_FALSE(items.first().contains("example.invalid"));

    QMimeData both;
    both.setHtml(QStringLiteral("<i>styled</i>"));
    both.setText(QStringLiteral("plain"));
    EXPECT_EQ(RZTextEditing::pastedItems(both), QStringList { "plain" });

    QMimeData links;
    links.setUrls({ QUrl(QStringLiteral("https://example.invalid/a")), QUrl(QStringLiteral("file:///tmp/b")) });
    const QStringList linkItems = RZTextEditing::pastedItems(links);
    // QMimeData offers a list of links as text too, one address to a line, so two links arrive as
    // a single item.
    ASSERT_EQ(linkItems.size(), 1);
    EXPECT_TRUE(linkItems.first().startsWith("https://example.invalid/a\nfile:///tmp/b"));
    EXPECT_FALSE(linkItems.first().contains('\r'));
}

TEST(RZFacetRoles, TheSelectedRoleJoinsTheLibrarysRolesInCaseInsensitiveOrder)
{
    // An order by character code would put "Front" before "back". A role already in the list is
    // not added twice, and a null one adds nothing.
    EXPECT_EQ(RZFacetRoles::rolesWithSelectedRole({ "back", "Front" }, "Answer"),
        (QStringList { "Answer", "back", "Front" }));
    EXPECT_EQ(RZFacetRoles::rolesWithSelectedRole({ "back", "Front" }, "Front"), (QStringList { "back", "Front" }));
    EXPECT_EQ(RZFacetRoles::rolesWithSelectedRole({ "b", "A" }, QString()), (QStringList { "A", "b" }));
    EXPECT_EQ(RZFacetRoles::newRoleName(" \n\t "), std::nullopt);
    EXPECT_EQ(RZFacetRoles::newRoleName("  Hint \n"), "Hint");
}

} // namespace
