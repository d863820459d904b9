#include "exchange/RZImporter.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "store/RZLibraryTestSupport.h"

#include <QColor>
#include <gtest/gtest.h>

namespace
{

// Importers add facets one after another, each with the style of the one before it and
// none of its content; so in every library, each with a model of its own.
TEST(RZImporter, AnAppendedFacetTakesTheStyleOfTheOneBeforeWithoutItsContent)
{
    for (const char *library : { "first library", "second library" }) {
        SCOPED_TRACE(library);
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.make());
        ASSERT_EQ(fixture.load(), 1);
        auto *note = fixture.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        RZNoteFacet *first = RZImporter::appendNoteFacet(note, nullptr);
        first->setAlignment(3);
        first->setScale(200);
        first->setFontFamily(QStringLiteral("Serif"));
        first->setTextColor(QColor(Qt::red));
        first->setBackgroundColor(QColor(Qt::yellow));
        first->setAllTextWithPlainText(QStringLiteral("content"));

        RZNoteFacet *second = RZImporter::appendNoteFacet(note, first);
        EXPECT_EQ(note->noteFacets(), (QList<RZNoteFacet *> { first, second }));
        EXPECT_EQ(second->alignment(), 3);
        EXPECT_EQ(second->scale(), 200);
        EXPECT_EQ(second->fontFamily(), QStringLiteral("Serif"));
        EXPECT_EQ(second->textColor(), QColor(Qt::red));
        EXPECT_EQ(second->backgroundColor(), QColor(Qt::yellow));
        EXPECT_TRUE(second->plainString().isEmpty());
        EXPECT_TRUE(second->htmlString().isEmpty());
        EXPECT_NE(second->uniqueId(), first->uniqueId());
    }
}

} // namespace
