/*
 * Takes notes, facets, media and tags through RZPropertyListForm: full copies, templates without
 * content, lists of other versions, and lists that name more than they may change. threeFacets()
 * holds the shared content, makeNote() and addPicture() turn it into objects of a test stack, and
 * facetListAt(), labelsOf() and countOf() look into the results. Facets are compared by position,
 * so an index means the same facet in the content, in the note and in its list. Tests that write
 * or read media files give the form a transformer on a temporary folder, which has to exist for as
 * long as the form is used.
 */
#include "model/RZPropertyListForm.h"

#include "model/RZColorToRGBAValueTransformer.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyListTestSupport.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace
{

// The first byte is not valid UTF-8 on its own, so a detour through text would damage the data and
// show up in the comparisons.
const QByteArray kPictureBytes("\x89PNG picture bytes", 18);

// Filled by position in braces, so the field order is part of every initialiser: swapping two
// neighbouring ints, colours or bools would still compile and silently change the tests.
struct FacetContent {
    QString role;
    QString plain;
    QString html;
    int alignment;
    int scale;
    QColor textColor;
    QColor backgroundColor;
    QString fontFamily;
    bool canBePrompt;
    bool isFactual;
    bool appearsInSlideshows;
};

// The facet's role and look, which copies and templates carry over.
void expectRoleAndStyle(const RZNoteFacet *facet, const FacetContent &expected)
{
    // QString's == treats a null and an empty role as equal; the test of restored roles checks
    // that difference itself. Texts and appearsInSlideshows are left to the callers.
    EXPECT_EQ(facet->role(), expected.role);
    EXPECT_EQ(facet->alignment(), expected.alignment);
    EXPECT_EQ(facet->scale(), expected.scale);
    EXPECT_EQ(facet->textColor(), expected.textColor);
    EXPECT_EQ(facet->backgroundColor(), expected.backgroundColor);
    EXPECT_EQ(facet->fontFamily(), expected.fontFamily);
    EXPECT_EQ(facet->canBePrompt(), expected.canBePrompt);
    EXPECT_EQ(facet->isFactual(), expected.isFactual);
}

// The three differ in alignment, scale and both colours, so facets that change places are noticed.
// The middle one has no role and no font family, to cover values that are missing.
const QList<FacetContent> &threeFacets()
{
    static const QList<FacetContent> facets = {
        { "DNA sequence", "ACGT", "<b>ACGT</b>", 2, 300, QColor(Qt::red), QColor(Qt::white), "Serif", true, true,
            true },
        { {}, "plain only", "plain only", 1, 0, QColor(Qt::black), QColor(Qt::yellow), {}, false, true, true },
        { "Answer", "adenine", "<i>adenine</i>", 3, 100, QColor(Qt::blue), QColor(Qt::gray), "Mono", true, false,
            false },
    };
    return facets;
}

// Objects are inserted into the stack's context and left unsaved; a caller that needs them in the
// store saves itself.
RZNote *makeNote(RZPropertyListTestStack &stack, const QList<FacetContent> &contents, const QStringList &tags = {})
{
    auto *note = stack.insert<RZNote>("RZNote");
    // The round trip looks for this value again on the copy.
    note->setAppearsInSlideshows(false);
    QList<RZNoteFacet *> facets;
    for (const FacetContent &content : contents) {
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
        facet->setRole(content.role);
        facet->setPlainString(content.plain);
        facet->setHtmlString(content.html);
        facet->setAlignment(content.alignment);
        facet->setScale(content.scale);
        facet->setTextColor(content.textColor);
        facet->setBackgroundColor(content.backgroundColor);
        facet->setFontFamily(content.fontFamily);
        facet->setCanBePrompt(content.canBePrompt);
        facet->setIsFactual(content.isFactual);
        facet->setAppearsInSlideshows(content.appearsInSlideshows);
        facets.append(facet);
    }
    // The order of this list becomes the order of the facets, which the written orderIndex of 0,
    // 1, 2 reflects.
    note->setNoteFacets(facets);
    // Labels are looked up in the stack's store, so notes of one stack that name the same label
    // share the tag.
    for (const QString &label : tags)
        note->addTagsObject(RZTag::tagWithLabel(label, stack.context.get(), stack.store));
    return note;
}

// Returned so that a caller can compare its identifier with that of a copy. The facet must belong
// to the same stack.
RZMediaFile *addPicture(RZPropertyListTestStack &stack, RZNoteFacet *facet)
{
    auto *media = stack.insert<RZMediaFile>("RZMediaFile");
    media->setData(kPictureBytes);
    media->setType("png");
    facet->setImageMediaFile(media);
    return media;
}

// The index is the place in the list, not the orderIndex. A missing key or a place past the end
// gives an empty map, so a wrong list ends in a failed expectation and not in a crash.
QVariantMap facetListAt(const QVariantMap &noteList, int index)
{
    return noteList.value("noteFacets").toList().value(index).toMap();
}

// A set, because tags are compared without regard to order. It also hides two tags with one label,
// which is why tests on duplicates count the tags as well.
QSet<QString> labelsOf(const RZNote *note)
{
    QSet<QString> labels;
    for (const RZTag *tag : note->tags())
        labels.insert(tag->label());
    return labels;
}

// Also used right after tags are made, with no save in between, so unsaved objects have to be
// included.
qsizetype countOf(RZPropertyListTestStack &stack, const QString &entityName)
{
    return stack.context->executeFetchRequest(ns::FetchRequest(entityName), nullptr).size();
}

TEST(RZPropertyListForm, NoteWrittenAndReadBackIsEqual)
{
    QTemporaryDir mediaFolder;
    // The same form writes and reads, as the list holds only the names of files in this folder.
    // The folder is declared first and so outlives the form.
    const RZPropertyListForm form(std::make_shared<RZDataToFileValueTransformer>(mediaFolder.path()));
    RZPropertyListTestStack source;
    RZNote *note = makeNote(source, threeFacets(), { "biology", "exam" });
    RZMediaFile *picture = addPicture(source, note->noteFacets().at(2));

    const QVariantMap list = form.propertyList(*note, true);
    ASSERT_FALSE(ns::PropertyList::write(list, ns::PropertyList::Format::Xml).isEmpty())
        << "a note's list holds only property-list values";
    // Reading relies on this number and not on the place in the list, as the shuffled list below
    // shows.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(facetListAt(list, index).value("orderIndex").toLongLong(), index);
    // A facet without a role leaves the key out instead of writing an empty one.
    EXPECT_FALSE(facetListAt(list, 1).contains("noteFacetRole"));
    // Red as red, green, blue and alpha from 0 to 1. The text colour sits in the nested
    // scalableText map, the background colour on the facet itself.
    EXPECT_EQ(facetListAt(list, 0).value("scalableText").toMap().value("textColor").toString(),
        "1.000000 0.000000 0.000000 1.000000");
    EXPECT_EQ(facetListAt(list, 2).value("backgroundColor").toString(),
        RZColorToRGBAValueTransformer::stringFromColor(QColor(Qt::gray)));
    // With a transformer the list carries a file name in place of the bytes, and the bytes lie in
    // the folder under that name.
    const QString pictureName = facetListAt(list, 2).value("imageMediaFile").toMap().value("data").toString();
    QFile pictureFile(QDir(mediaFolder.path()).filePath(pictureName));
    ASSERT_TRUE(RZDataToFileValueTransformer::isBareFileName(pictureName));
    ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pictureFile.readAll(), kPictureBytes);

    // Read into another library, with the facets stored out of order.
    QVariantMap shuffled = list;
    QVariantList facetLists = list.value("noteFacets").toList();
    // Moves the first facet to the end, giving orderIndex 1, 2, 0. Reading must sort by it to get
    // the note's own order back.
    std::rotate(facetLists.begin(), facetLists.begin() + 1, facetLists.end());
    shuffled.insert("noteFacets", facetLists);
    // A separate library without tags or media, so whatever the copy has must have come from the
    // list and the folder.
    RZPropertyListTestStack destination;
    RZNote *copy = form.noteFromPropertyList(shuffled, destination.context.get(), destination.store);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->appearsInSlideshows());
    EXPECT_EQ(labelsOf(copy), (QSet<QString> { "biology", "exam" }));
    const QList<RZNoteFacet *> facets = copy->noteFacets();
    ASSERT_EQ(facets.size(), 3);
    for (int index = 0; index < 3; ++index) {
        const FacetContent &expected = threeFacets().at(index);
        const RZNoteFacet *facet = facets.at(index);
        SCOPED_TRACE(index);
        expectRoleAndStyle(facet, expected);
        EXPECT_EQ(facet->plainString(), expected.plain);
        EXPECT_EQ(facet->htmlString(), expected.html);
        EXPECT_EQ(facet->appearsInSlideshows(), expected.appearsInSlideshows);
        EXPECT_NE(facet->uniqueId(), note->noteFacets().at(index)->uniqueId()) << "a copy gets fresh identifiers";
    }
    const RZMediaFile *copiedPicture = facets.at(2)->imageMediaFile();
    ASSERT_TRUE(copiedPicture);
    EXPECT_EQ(copiedPicture->data(), kPictureBytes);
    EXPECT_EQ(copiedPicture->type(), "png");
    // The medium is a new object too: sharing the identifier would tie the copy to the original's
    // picture.
    EXPECT_NE(copiedPicture->uniqueId(), picture->uniqueId());

    // The copy writes the same list, but for the names of the new media files.
    QVariantMap again = form.propertyList(*copy, true);
    QVariantList againFacets = again.value("noteFacets").toList();
    QVariantMap againPicture = againFacets[2].toMap().value("imageMediaFile").toMap();
    // Writing the copy stores the picture once more under a name of its own. The bytes behind that
    // name are checked first; then the old name is put in, so that the lists can be compared as a
    // whole.
    EXPECT_EQ(form.valueTransformerForName(RZDataToFileValueTransformer::kName)
                  ->reverseTransformedValue(againPicture.value("data")),
        kPictureBytes);
    againPicture.insert("data", pictureName);
    // The maps and lists are values, so the change has to be put back level by level: picture into
    // facet, facet into list, list into note.
    QVariantMap againFacet = againFacets[2].toMap();
    againFacet.insert("imageMediaFile", againPicture);
    againFacets[2] = againFacet;
    again.insert("noteFacets", againFacets);
    // Tags come in no fixed order, so both sides are sorted by label. Facets stay unsorted because
    // their order is part of what is compared.
    auto sortedTags = [](QVariantMap noteList) {
        QVariantList tags = noteList.value("tags").toList();
        std::sort(tags.begin(), tags.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value("label").toString() < b.toMap().value("label").toString();
        });
        noteList.insert("tags", tags);
        return noteList;
    };
    EXPECT_EQ(sortedTags(again), sortedTags(list));
}

TEST(RZPropertyListForm, ListWithoutContentKeepsStyleAndLeavesOutTextAndMedia)
{
    RZPropertyListTestStack stack;
    RZNote *note = makeNote(stack, threeFacets());
    addPicture(stack, note->noteFacets().at(0));
    const RZPropertyListForm form;
    // The first facet has a role, a font family and a picture, so a key missing from its list was
    // left out by the form and not for want of a value.
    const QVariantMap withContent = facetListAt(form.propertyList(*note, true), 0);
    const QVariantMap withoutContent = facetListAt(form.propertyList(*note, false), 0);

    // inScalableText tells in which map the key is looked up, inTemplate whether it stays when
    // content is left out. With content, all of the keys are expected.
    const struct {
        const char *key;
        bool inScalableText;
        bool inTemplate;
    } keys[] = {
        { "plainString", true, false },
        { "htmlString", true, false },
        { "imageMediaFile", false, false },
        { "alignment", true, true },
        { "scale", true, true },
        { "textColor", true, true },
        { "fontFamily", true, true },
        { "backgroundColor", false, true },
        { "canBePrompt", false, true },
        { "isFactual", false, true },
        { "appearsInSlideshows", false, true },
    };
    for (const auto &key : keys) {
        // A list without scalableText gives an empty map here and so counts as not holding the
        // key.
        auto holds = [&key](const QVariantMap &facetList) {
            return (key.inScalableText ? facetList.value("scalableText").toMap() : facetList).contains(key.key);
        };
        EXPECT_TRUE(holds(withContent)) << key.key;
        EXPECT_EQ(holds(withoutContent), key.inTemplate) << key.key;
    }
    EXPECT_TRUE(withoutContent.contains("noteFacetRole"));
    // A role that is not set stays out of a template as well.
    EXPECT_FALSE(facetListAt(form.propertyList(*note, false), 1).contains("noteFacetRole"));
}

TEST(RZPropertyListForm, MediaFilesGoOnlyToTheFolderTheFlowGives)
{
    QTemporaryDir ownFolder;
    QTemporaryDir registeredFolder;
    // Another flow registering its transformer under the name must not redirect this one.
    ns::ValueTransformer::setValueTransformer(
        std::make_shared<RZDataToFileValueTransformer>(registeredFolder.path()), RZDataToFileValueTransformer::kName);
    RZPropertyListTestStack stack;
    RZNote *note = makeNote(stack, threeFacets());
    addPicture(stack, note->noteFacets().at(0));

    const QVariantMap withFolder = RZPropertyListForm(std::make_shared<RZDataToFileValueTransformer>(ownFolder.path()))
                                       .propertyList(*note, true);
    // At this point a transformer is registered under the name, yet a form that was given none
    // must not pick it up.
    const QVariantMap withoutFolder = RZPropertyListForm().propertyList(*note, true);
    // The registry is shared by the whole process. Left in place, the transformer would reach
    // later tests and point to a folder that is removed when this test ends.
    ns::ValueTransformer::setValueTransformer(nullptr, RZDataToFileValueTransformer::kName);

    // Exactly one file: the first writing put it there, and the second, without a folder, added
    // nothing.
    EXPECT_EQ(QDir(ownFolder.path()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(registeredFolder.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(facetListAt(withoutFolder, 0).value("imageMediaFile").toMap().value("data").toByteArray(), kPictureBytes)
        << "without a folder the bytes stay in the list";
}

TEST(RZPropertyListForm, RefusesMediaNamesThatLeaveTheFolder)
{
    // The refusal is logged as a warning, which is announced here before the list is read.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("RZDataToFileValueTransformer: refused media file name"));
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("media"));
    // The file really exists one level above the media folder, so "../secret" would lead to
    // readable data. Empty data below therefore means the name was refused, not that nothing was
    // found.
    QFile secret(root.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    secret.close();
    const RZPropertyListForm form(std::make_shared<RZDataToFileValueTransformer>(root.filePath("media")));
    const QVariantMap facetList { { "propertyListVersion", 1 }, { "scalableText", QVariantMap() },
        { "imageMediaFile",
            QVariantMap { { "propertyListVersion", 1 }, { "data", "../secret" }, { "type", "png" } } } };
    RZPropertyListTestStack stack;
    RZNoteFacet *facet = form.noteFacetFromPropertyList(facetList, stack.context.get());
    // Only the data are refused: the facet and its medium are still made.
    ASSERT_TRUE(facet && facet->imageMediaFile());
    EXPECT_TRUE(facet->imageMediaFile()->data().isEmpty());
}

TEST(RZPropertyListForm, RestoresTheRoleAsStoredAndElseCapitalised)
{
    // A stored title wins, so "DNA sequence" keeps its capitals. If it is missing or empty, the
    // words of lowercaseTitle are capitalised, which turns the same role into "Dna Sequence".
    const struct {
        QVariant role;
        QString expected;
    } cases[] = {
        { QVariantMap { { "lowercaseTitle", "dna sequence" }, { "title", "DNA sequence" } }, "DNA sequence" },
        { QVariantMap { { "lowercaseTitle", "dna sequence" } }, "Dna Sequence" },
        { QVariantMap { { "lowercaseTitle", "question" }, { "title", "" } }, "Question" },
        { QVariant(), QString() },
    };
    RZPropertyListTestStack stack;
    for (const auto &testCase : cases) {
        QVariantMap facetList { { "propertyListVersion", 1 } };
        // An invalid value stands for a list without the key, which differs from a key with an
        // empty role.
        if (testCase.role.isValid())
            facetList.insert("noteFacetRole", testCase.role);
        RZNoteFacet *facet = RZPropertyListForm().noteFacetFromPropertyList(facetList, stack.context.get());
        ASSERT_TRUE(facet);
        EXPECT_EQ(facet->role(), testCase.expected);
        // Needed besides the comparison above, since a null and an empty QString are equal there;
        // a facet without a role must have a null one.
        EXPECT_TRUE(facet->role().isNull() == testCase.expected.isNull());
    }
}

TEST(RZPropertyListForm, RestoresTagsOnlyIntoAGivenStoreAndOncePerLabel)
{
    RZPropertyListTestStack source;
    const QVariantMap list
        = RZPropertyListForm().propertyList(*makeNote(source, threeFacets(), { "a", "b", "c" }), true);

    RZPropertyListTestStack destination;
    // One of the three labels is already in use here, to tell finding a tag from making one.
    RZTag *existing = RZTag::tagWithLabel("b", destination.context.get(), destination.store);
    // For a list of version 1, no store means no tags: the note is made without them, and the one
    // existing tag stays alone.
    RZNote *withoutTags = RZPropertyListForm().noteFromPropertyList(list, destination.context.get(), nullptr);
    ASSERT_TRUE(withoutTags);
    EXPECT_TRUE(withoutTags->tags().isEmpty());
    EXPECT_EQ(countOf(destination, "RZTag"), 1);

    RZNote *withTags = RZPropertyListForm().noteFromPropertyList(list, destination.context.get(), destination.store);
    ASSERT_TRUE(withTags);
    EXPECT_EQ(labelsOf(withTags), (QSet<QString> { "a", "b", "c" }));
    EXPECT_TRUE(withTags->tags().contains(existing));
    // "b" is found and "a" and "c" are made, so one tag becomes three and not four.
    EXPECT_EQ(countOf(destination, "RZTag"), 3);
    EXPECT_FALSE(RZPropertyListForm().noteFromPropertyList(list, nullptr, destination.store));
}

TEST(RZPropertyListForm, NoteListsOfEveryVersionFindTagsByLabelInTheirStore)
{
    struct VersionCase {
        const char *name;
        QVariant version;
        bool storeGiven;
        // Says where the tags are expected. Without a given store that is the first store, where
        // the note lives.
        bool tagsInSecondStore;
    };
    // Version 1 without a store is absent because it restores no tags, which the test before this
    // one covers.
    const QList<VersionCase> cases = {
        { "version 1 with a store", 1, true, true },
        { "version 2 with a store", 2, true, true },
        { "version 0 with a store", 0, true, true },
        { "no version with a store", QVariant(), true, true },
        { "version 2 without a store, in the note's store", 2, false, false },
    };
    for (const VersionCase &versionCase : cases) {
        SCOPED_TRACE(versionCase.name);
        RZTestLibraryStack stack;
        ns::ManagedObjectContext *context = stack.context.get();
        ns::PersistentStore *tagStore = versionCase.tagsInSecondStore ? stack.secondStore : stack.firstStore;
        // This store gets a tag "a" as a decoy: the label exists there, but the note must get an
        // "a" of its own in tagStore.
        ns::PersistentStore *otherStore = versionCase.tagsInSecondStore ? stack.firstStore : stack.secondStore;
        RZTag *existing = RZTag::tagWithLabel("b", context, tagStore);
        RZTag::tagWithLabel("a", context, otherStore);
        ASSERT_TRUE(context->save(nullptr));

        // "a" is named twice, which must still give one tag.
        QVariantMap list { { "appearsInSlideshows", true }, { "noteFacets", QVariantList() },
            { "tags",
                QVariantList { QVariantMap { { "label", "a" } }, QVariantMap { { "label", "b" } },
                    QVariantMap { { "label", "a" } } } } };
        if (versionCase.version.isValid())
            list.insert("propertyListVersion", versionCase.version);
        QList<RZNote *> notes;
        // The second note has to find the "a" that the first one made, although it has not been
        // saved yet.
        for (int i = 0; i < 2; ++i) {
            RZNote *note = RZPropertyListForm().noteFromPropertyList(
                list, context, versionCase.storeGiven ? stack.secondStore : nullptr);
            ASSERT_TRUE(note);
            // Where an import of notes kept out of sync puts them.
            if (versionCase.tagsInSecondStore)
                context->assignObject(note, stack.secondStore);
            notes.append(note);
        }
        ns::Error error;
        ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();

        ns::FetchRequest request("RZTag");
        // Without this limit the decoy "a" of the other store would be fetched too.
        request.setAffectedStores({ tagStore });
        QStringList identifiers;
        for (ns::ManagedObject *tag : context->executeFetchRequest(request, nullptr))
            identifiers.append(dynamic_cast<RZTag *>(tag)->uniqueId());
        identifiers.sort();
        // A sorted list rather than a set, so a second tag for one label would show. The
        // identifiers expected here equal the labels.
        EXPECT_EQ(identifiers, QStringList({ "a", "b" }));
        for (const RZNote *note : notes) {
            EXPECT_EQ(labelsOf(note), (QSet<QString> { "a", "b" }));
            EXPECT_TRUE(note->tags().contains(existing));
            for (const RZTag *tag : note->tags())
                EXPECT_EQ(context->persistentStoreOfObject(tag), tagStore);
        }
    }
}

TEST(RZPropertyListForm, ReadsListsOfAnotherVersionByPropertyName)
{
    // Belongs to the scale of "large" below, which is no number.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("RZPropertyListForm: ignored a value of the wrong type for"));
    // In a list of another version the text and its style lie directly on the facet under their
    // property names, not inside scalableText.
    const QVariantMap facetList { { "propertyListVersion", 2 }, { "plainString", "by name" }, { "alignment", 3 },
        { "textColor", "0 0 1 1" }, { "uniqueId", "FROM-ELSEWHERE" }, { "scale", "large" },
        { "noSuchProperty", true } };
    RZPropertyListTestStack stack;
    RZNoteFacet *facet = RZPropertyListForm().noteFacetFromPropertyList(facetList, stack.context.get());
    ASSERT_TRUE(facet);
    EXPECT_EQ(facet->plainString(), "by name");
    EXPECT_EQ(facet->alignment(), 3);
    EXPECT_EQ(facet->textColor(), QColor(Qt::blue));
    // A list never gives a new object its identifier; otherwise reading it twice would make two
    // objects with the same one.
    EXPECT_NE(facet->uniqueId(), "FROM-ELSEWHERE");
    EXPECT_EQ(facet->scale(), 0) << "a value of the wrong type is ignored";
    ns::Error error;
    // The ignored entries must not leave the facet in a state that cannot be saved.
    EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
}

TEST(RZPropertyListForm, TemplateRestylesFacetsByPositionAndKeepsTextAndTags)
{
    RZPropertyListTestStack stack;
    // Both of these have a role and a font family, so the template holds a value for everything
    // that expectRoleAndStyle() compares.
    const QList<FacetContent> templateFacets { threeFacets().at(0), threeFacets().at(2) };
    const QVariantMap templateList
        = RZPropertyListForm().propertyList(*makeNote(stack, templateFacets, { "template tag" }), false);

    // Differs from both template facets in role, alignment, scale, colours and font, so a facet
    // that was not restyled cannot pass for one that was.
    const FacetContent plain { "Old", "old text", "old text", 0, 0, QColor(Qt::green), QColor(Qt::black), "Sans", false,
        false, true };
    // The template has two facets. With three in the note the last one keeps its look; with one,
    // the template's second entry has nothing to go to.
    for (int facetCount : { 3, 1 }) {
        SCOPED_TRACE(facetCount);
        RZNote *note = makeNote(stack, QList<FacetContent>(facetCount, plain), { "own tag" });
        RZPropertyListForm().recursivelySetAttributesWithPropertyList(*note, templateList);
        const QList<RZNoteFacet *> facets = note->noteFacets();
        for (int index = 0; index < facetCount; ++index) {
            const RZNoteFacet *facet = facets.at(index);
            const FacetContent &expected = index < 2 ? templateFacets.at(index) : plain;
            SCOPED_TRACE(index);
            expectRoleAndStyle(facet, expected);
            EXPECT_EQ(facet->plainString(), "old text");
            EXPECT_EQ(facet->htmlString(), "old text");
        }
        // A tag belongs to every note that carries it: a template never relabels it.
        EXPECT_EQ(labelsOf(note), QSet<QString> { "own tag" });
    }
}

// A template's list may come from another library, and a list laid onto a note follows the
// relationships it names onto the related objects. Lists naming what lies beyond the note's
// own facets and their media would rename its stack, rewrite its prompts and study history,
// or reach back from a facet or a medium to the note; they change none of these.
TEST(RZPropertyListForm, ListsLaidOntoANoteReachNothingBeyondItsFacetsAndMedia)
{
    // The values in these maps are the opposite of what the library below holds, so a single one
    // getting through changes an expectation.
    const QVariantMap renaming { { "title", "Renamed" } };
    const QVariantMap due { { "isDueForStudy", true } };
    const QVariantMap flagging { { "isFlagged", true } };
    const QVariantMap rewritingHistory { { "answeredCorrectly", true }, { "isResetEvent", true } };
    const QVariantMap overwritingText { { "plainString", "overwritten" }, { "htmlString", "overwritten" } };
    // The names tell which object the list tries to reach. Some paths lead back: from the note to
    // a facet, on to its picture, and through noteFacetOfImage to the text of that same facet.
    const struct {
        const char *name;
        bool ontoFacet;
        QVariantMap list;
    } cases[] = {
        { "the note's stack", false, { { "manualCase", renaming } } },
        { "the note's prompts", false, { { "facetPermutations", QVariantList { due, due } } } },
        { "the note's study events", false, { { "studyEvents", QVariantList { rewritingHistory } } } },
        { "a facet's note", false, { { "noteFacets", QVariantList { QVariantMap { { "note", flagging } } } } } },
        { "a medium's facet", false,
            { { "noteFacets",
                QVariantList { QVariantMap {
                    { "imageMediaFile", QVariantMap { { "noteFacetOfImage", overwritingText } } } } } } } },
        { "a facet laid onto: its note", true,
            { { "note", QVariantMap { { "isFlagged", true }, { "manualCase", renaming } } } } },
        { "a facet laid onto: its medium's facet", true,
            { { "imageMediaFile", QVariantMap { { "noteFacetOfImage", overwritingText } } } } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RZPropertyListTestStack stack;
        auto *kept = stack.insert<RZManualCase>("RZManualCase");
        kept->setTitle("Kept");
        RZNote *note = makeNote(stack, { threeFacets().at(0), threeFacets().at(1) });
        note->setAppearsInSlideshows(true);
        note->addToManualCase(kept);
        // The first facet gets the picture, and it is also the facet laid onto when ontoFacet is
        // set, so the paths through a medium have one to follow.
        addPicture(stack, note->noteFacets().first());
        note->updateFacetPermutations();
        // Without prompts the loop over them below would check nothing and pass.
        ASSERT_FALSE(note->facetPermutations().isEmpty());
        // Recorded as answered wrongly, so that the list's answeredCorrectly of true would be
        // seen.
        note->insertStudyEventForPromptFacetIdentifier(note->noteFacets().first()->uniqueId(), false);
        ASSERT_TRUE(stack.context->save(nullptr));

        if (testCase.ontoFacet)
            RZPropertyListForm().recursivelySetAttributesWithPropertyList(*note->noteFacets().first(), testCase.list);
        else
            RZPropertyListForm().recursivelySetAttributesWithPropertyList(*note, testCase.list);

        // The whole library is checked after each list, not just the object it aims at, so a
        // change that lands elsewhere is caught too.
        EXPECT_EQ(kept->title(), "Kept");
        EXPECT_EQ(note->manualCase(), kept);
        EXPECT_FALSE(note->isFlagged());
        EXPECT_EQ(note->noteFacets().first()->plainString(), threeFacets().at(0).plain);
        EXPECT_EQ(note->noteFacets().first()->imageMediaFile()->data(), kPictureBytes);
        for (const RZFacetPermutation *prompt : note->facetPermutations())
            EXPECT_FALSE(prompt->isDueForStudy()) << prompt->promptFacetIdentifier().toStdString();
        // The event may be neither removed nor joined by another. It also has to hold before
        // first() is called.
        ASSERT_EQ(note->studyEvents().size(), 1);
        EXPECT_FALSE(note->studyEvents().first()->answeredCorrectly());
        EXPECT_FALSE(note->studyEvents().first()->isResetEvent());
    }
}

} // namespace
