/*
 * Checks the card geometry, the choice of background and the shortening of box titles against
 * figures worked out by hand. The cases are tables whose rows are compared field by field, with
 * the row's name, index or limit printed when one fails. The geometry cases use the default bounds
 * of 210 by 300, so changing those defaults or a spacing constant shifts most of the expected
 * numbers.
 */
#include "browse/RZNoteCardGeometry.h"

#include <gtest/gtest.h>

namespace
{

// Leaves the bounds and the facet flags at their defaults, so each case differs only in its text
// and media.
RZNoteCardGeometry card(const QString &text, bool image, bool poster, bool audio)
{
    RZNoteCardGeometry geometry;
    geometry.text = text;
    geometry.hasImage = image;
    geometry.hasVideoPoster = poster;
    geometry.hasAudio = audio;
    return geometry;
}

TEST(RZNoteCardGeometry, TextAndMediaShareTheFrontCard)
{
    // A card of 210 by 300: front (8, 4, 194, 270), content (24, 20, 162, 238).
    const QRectF content(24, 20, 162, 238);
    // An empty rectangle in a row means that the part must be null. The rows cover the media with
    // and without text, because the text decides whether the media fill the content or only its
    // lower part.
    const struct {
        const char *name;
        RZNoteCardGeometry geometry;
        QRectF text;
        QRectF media;
        QRectF image;
        QRectF poster;
        QRectF audio;
    } cases[] = {
        { "text only", card("Hello", false, false, false), QRectF(26, 20, 158, 224), {}, {}, {}, {} },
        { "nothing at all", card(QString(), false, false, false), {}, {}, {}, {}, {} },
        // Two thirds of the content less 24 for the picture, rounded outwards.
        { "text and a picture", card("Hello", true, false, false), QRectF(26, 20, 158, 89), QRectF(24, 123, 162, 135),
            QRectF(24, 123, 162, 135), {}, {} },
        { "text, a picture and audio", card("Hello", true, false, true), QRectF(26, 20, 158, 89),
            QRectF(24, 123, 162, 135), QRectF(24, 123, 162, 79), {}, QRectF(24, 214, 162, 44) },
        { "text and a video poster", card("Hello", false, true, false), QRectF(26, 20, 158, 89),
            QRectF(24, 123, 162, 135), {}, QRectF(24, 123, 162, 135), {} },
        { "text and audio", card("Hello", false, false, true), QRectF(26, 20, 158, 176), QRectF(24, 210, 162, 48), {},
            {}, QRectF(24, 210, 162, 48) },
        { "a picture alone fills the content", card(QString(), true, false, false), {}, content, content, {}, {} },
        { "spaces and line ends are no text", card(" \n\t ", false, false, true), {}, content, {}, {}, content },
    };
    for (const auto &c : cases) {
        // The content rectangle is the same in every row: it depends on the bounds and the facet
        // flags, not on what the card shows.
        EXPECT_EQ(c.geometry.contentRect(), content) << c.name;
        EXPECT_EQ(c.geometry.textRect(), c.text) << c.name;
        EXPECT_EQ(c.geometry.mediaRect(), c.media) << c.name;
        EXPECT_EQ(c.geometry.imageRect(), c.image) << c.name;
        EXPECT_EQ(c.geometry.videoPosterImageRect(), c.poster) << c.name;
        EXPECT_EQ(c.geometry.audioImageRect(), c.audio) << c.name;
    }
}

TEST(RZNoteCardGeometry, MarkersStandAtTheEdges)
{
    RZNoteCardGeometry geometry;
    EXPECT_EQ(geometry.frontCardRect(), QRectF(8, 4, 194, 270));
    EXPECT_EQ(geometry.dueStripeRect(), QRectF(8, 4, 8, 270));
    EXPECT_EQ(geometry.flagBadgeRect(), QRectF(184, 4, 18, 18));
    // The left edge of this badge, not its middle, stands at half the width: 210 / 2 = 105, and
    // 300 - 20 = 280.
    EXPECT_EQ(geometry.wrongBadgeRect(), QRectF(105, 280, 20, 20));

    // The front card of a stacked note with several facets leaves room for the one behind.
    geometry.noteHasMultipleFacets = true;
    // Margins of 6 and 4 replace 8 and 8, so the width grows from 194 to 210 - 10 = 200.
    EXPECT_EQ(geometry.frontCardRect(), QRectF(6, 4, 200, 270));
    // Spread mode cancels the effect of several facets, which is why the flag stays set here.
    geometry.isInSpreadMode = true;
    EXPECT_EQ(geometry.frontCardRect(), QRectF(8, 4, 194, 270));
}

TEST(RZNoteCardGeometry, TextIsFramedAndAligned)
{
    // Fifty characters are the last length that is centred, fifty-one the first that is not.
    EXPECT_TRUE(RZNoteCardGeometry::centresText(QString(50, QLatin1Char('x'))));
    EXPECT_FALSE(RZNoteCardGeometry::centresText(QString(51, QLatin1Char('x'))));

    const QRectF text(26, 20, 158, 224);
    // Without a picture: 0.45 * (224 - 24) = 90 comes off at the top and bottom, so 20 becomes 110
    // and 224 becomes 44. The next two have a picture: 30 is used as it is, and 200 is capped at
    // 89.
    EXPECT_EQ(RZNoteCardGeometry::textFrame(text, 24, false), QRectF(26, 110, 158, 44));
    EXPECT_EQ(RZNoteCardGeometry::textFrame(QRectF(26, 20, 158, 89), 30, true), QRectF(26, 20, 158, 30));
    EXPECT_EQ(RZNoteCardGeometry::textFrame(QRectF(26, 20, 158, 89), 200, true), QRectF(26, 20, 158, 89));
}

TEST(RZNoteCardGeometry, TheBackgroundFollowsTheCardsState)
{
    using B = RZNoteCardBackground;
    // The flags stand in the order popped, spread, flapped up, several facets, dark. The last two
    // rows show that a popped card is light whatever the others say.
    const struct {
        RZNoteCardLook look;
        B background;
    } cases[] = {
        { { false, false, false, false, false }, B::Light },
        { { false, false, false, false, true }, B::Dark },
        { { false, false, false, true, false }, B::LightMultipleFacets },
        { { false, false, false, true, true }, B::DarkMultipleFacets },
        { { false, false, true, true, true }, B::Dark },
        { { false, true, false, true, false }, B::Light },
        { { false, true, false, true, true }, B::Dark },
        { { true, false, false, true, true }, B::Light },
        { { true, true, false, false, true }, B::Light },
    };
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        EXPECT_EQ(RZNoteCardBackgroundForLook(cases[i].look), cases[i].background) << i;
}

TEST(RZNoteCardGeometry, BoxTitlesAreCutToTheirRoom)
{
    // A fixed width per UTF-16 unit makes the expected cuts plain arithmetic.
    const auto tenPerCharacter = [](const QString &text) { return 10.0 * double(text.size()); };
    const QString forty(40, QLatin1Char('t'));
    // The emoji takes two UTF-16 units, the fifth and sixth, so a cut after five units would split
    // it.
    const QString emoji = QStringLiteral("abcd") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("efghij");
    const struct {
        QString title;
        double limit;
        QString shown;
    } cases[] = {
        { forty, 400, forty },
        { forty, 250, QString(25, QLatin1Char('t')) + QStringLiteral("...") },
        { forty, 250.9, QString(25, QLatin1Char('t')) + QStringLiteral("...") },
        { forty, 0, QString() },
        { forty, -120, QString() },
        { QString(), -5, QString() },
        // Five of twelve units would end inside the emoji: the cut goes before it.
        { emoji, 50, QStringLiteral("abcd...") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(RZTruncatedBoxTitle(c.title, c.limit, tenPerCharacter), c.shown) << c.limit;
}

} // namespace
