#pragma once

// Shared by the tests of importers and exporters: a loaded library whose temporary folder is
// a folder of the test's own, helpers that build cases, notes and fixture files, and
// snapshots to show that a failed import left the library and the file system as they were.

#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/TestFiles.h"
#include "platform/zip/Zip.h"
#include "store/RZLibraryTestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

namespace exchangetest
{

// The image as a file in `format` holds it.
inline QByteArray encodedImageBytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG with transparency, which the library keeps as it is (an opaque one becomes a JPEG).
inline QByteArray pngBytes(QColor color, int side = 4)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(0, 0, color);
    return encodedImageBytes(image, "PNG");
}

// Writes an archive with exactly the entries given, as a tool from outside might.
struct RawEntry {
    QByteArray name;
    QByteArray contents;
    // The Unix mode as Unix tools keep it, in the upper half.
    uLong externalAttributes = uLong(S_IFREG | 0644) << 16;
};

inline void writeRawArchive(const QString &path, const QList<RawEntry> &entries)
{
    struct Closer {
        void operator()(void *archive) const { zipClose(archive, nullptr); }
    };
    std::unique_ptr<void, Closer> archive(zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE));
    ASSERT_TRUE(archive);
    for (const RawEntry &entry : entries) {
        zip_fileinfo info {};
        info.external_fa = entry.externalAttributes;
        ASSERT_EQ(zipOpenNewFileInZip64(archive.get(), entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                      Z_DEFLATED, Z_BEST_COMPRESSION, 0),
            ZIP_OK);
        ASSERT_EQ(
            zipWriteInFileInZip(archive.get(), entry.contents.constData(), unsigned(entry.contents.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(archive.get()), ZIP_OK);
    }
    ASSERT_EQ(zipClose(archive.release(), nullptr), ZIP_OK);
}

// The parts of a workbook of one worksheet whose cells hold the texts as shared strings.
inline QList<RawEntry> workbookWithRows(const QList<QStringList> &rows)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    QByteArray strings = head + "<sst " + ns + ">";
    QByteArray sheet = head + "<worksheet " + ns + "><sheetData>";
    int index = 0;
    for (const QStringList &row : rows) {
        sheet += "<row>";
        for (const QString &text : row) {
            strings += "<si><t>" + text.toHtmlEscaped().toUtf8() + "</t></si>";
            sheet += "<c t=\"s\"><v>" + QByteArray::number(index++) + "</v></c>";
        }
        sheet += "</row>";
    }
    return { { "xl/sharedStrings.xml", strings + "</sst>" },
        { "xl/worksheets/sheet1.xml", sheet + "</sheetData></worksheet>" } };
}

// Text as the exporters write it: UTF-16, little-endian, with a byte-order mark.
inline QByteArray utf16(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

// Progress as an export reports it: from 0, never back, to 1.
inline ::testing::AssertionResult risesFromStartToEnd(const QList<float> &progress)
{
    if (!progress.isEmpty() && progress.first() == 0.0f && progress.last() == 1.0f
        && std::is_sorted(progress.cbegin(), progress.cend()))
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure() << "progress";
    for (const float fraction : progress)
        failure << " " << fraction;
    return failure;
}

// One facet of a note as a test describes it: its plain text, and whether it has an image.
struct FacetSummary {
    QString text;
    bool hasImage = false;
    bool operator==(const FacetSummary &other) const = default;
};

inline void PrintTo(const FacetSummary &facet, std::ostream *out)
{
    *out << "{" << facet.text.toStdString() << (facet.hasImage ? " +image" : "") << "}";
}

inline QList<FacetSummary> facetsOf(RZNote *note)
{
    QList<FacetSummary> facets;
    for (RZNoteFacet *facet : note->noteFacets())
        facets.append({ facet->plainString(), facet->hasImage() });
    return facets;
}

// Whether the note's prompts are those of all its facets: with two facets or more, one prompt
// asking from each facet; with one, a single prompt of the whole note. An importer that made
// them before the note had all its facets leaves a facet without one, or a prompt too many.
inline ::testing::AssertionResult hasPromptsOfAllFacets(RZNote *note)
{
    const QList<RZNoteFacet *> facets = note->noteFacets();
    QStringList expected;
    if (facets.size() == 1)
        expected.append(QString());
    for (qsizetype i = 0; facets.size() > 1 && i < facets.size(); ++i)
        expected.append(facets.at(i)->uniqueId());
    QStringList prompts;
    for (const RZFacetPermutation *prompt : note->facetPermutations())
        prompts.append(prompt->promptFacetIdentifier());
    expected.sort();
    prompts.sort();
    if (prompts == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "prompts " << prompts.join(',').toStdString() << " for facets "
                                         << expected.join(',').toStdString();
}

// Counts the transactions of a store that save anything and fails the `failAt`-th (and every
// one after it, with FailFromThenOn), or kills the process inside it (before it is committed).
class StoreSaveFault
{
public:
    enum Kind { FailOnce, FailFromThenOn, Kill };

    StoreSaveFault(ns::PersistentStore *store, int failAt, Kind kind = FailOnce)
        : m_store(store)
    {
        store->setCommitHook(
            [this, failAt, kind](const ns::StoreTransactionChanges &, sql::Database &, ns::Error *error) {
                ++m_saves;
                if (m_saves < failAt || (m_saves > failAt && kind != FailFromThenOn))
                    return true;
                m_fired = true;
                if (kind == Kill)
                    ::kill(::getpid(), SIGKILL);
                ns::setError(error, ns::Error::withDescription(RZErrorDomain, 1, QStringLiteral("The disk is full.")));
                return false;
            });
    }
    ~StoreSaveFault() { m_store->setCommitHook({}); }
    StoreSaveFault(const StoreSaveFault &) = delete;
    StoreSaveFault &operator=(const StoreSaveFault &) = delete;

    // Whether the store got as far as the failing save.
    bool fired() const { return m_fired; }

private:
    ns::PersistentStore *m_store;
    int m_saves = 0;
    bool m_fired = false;
};

// What the stores hold, past anything the main context has registered: the objects an import
// makes, and its staged cases.
inline QStringList storedContents(RZManagedObjectContext *context)
{
    QStringList contents;
    for (const char *entity : { "RZCase", "RZNote", "RZNoteFacet", "RZFacetPermutation", "RZStudyEvent", "RZMediaFile",
             "RZTag", "RZNoteTemplate" }) {
        ns::FetchRequest request(QString::fromLatin1(entity));
        request.setIncludesPendingChanges(false);
        ns::Error error;
        contents.append(QStringLiteral("%1 %2").arg(entity).arg(context->countForFetchRequest(request, &error)));
    }
    ns::FetchRequest staged(QStringLiteral("RZCase"));
    staged.setPredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("collectionIdentifier = %@"), { RZLibrary::kStagedImportCollectionIdentifier }));
    ns::Error error;
    contents.append(QStringLiteral("staged %1").arg(context->countForFetchRequest(staged, &error)));
    return contents;
}

// A loaded library; the process's temporary folder is a folder of the test's own while it
// lives, so that what an import leaves there can be seen.
class ExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousTemporaryFolder = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
        ASSERT_TRUE(QDir().mkpath(filesFolder()));
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder()));
        ASSERT_TRUE(m_fixture.make());
        ASSERT_EQ(m_fixture.load(), 1);
    }

    void TearDown() override
    {
        m_fixture.library.reset();
        if (m_previousTemporaryFolder.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_previousTemporaryFolder);
    }

    RZLibrary *library() const { return m_fixture.library.get(); }
    RZManagedObjectContext *context() const { return m_fixture.context(); }
    QString temporaryFolder() const { return m_fixture.folder.filePath(QStringLiteral("tmp")); }
    // Where the tests put the files they import, and what they export.
    QString filesFolder() const { return m_fixture.folder.filePath(QStringLiteral("files")); }
    QString filePath(const QString &name) const { return QDir(filesFolder()).filePath(name); }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = filePath(name);
        testfiles::writeFile(path, bytes);
        return path;
    }

    // Zips the folder's contents into `zipPath`.
    void zipFolder(const QString &folder, const QString &zipPath) const
    {
        ns::Error error;
        ASSERT_TRUE(zip::zipDirectory(folder, zipPath, &error)) << error.debugDescription().toStdString();
    }

    // Whatever is left in the temporary folder.
    QStringList temporaryLeftovers() const
    {
        return QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    RZCollectionCase *addGroup(const QString &title, RZCollectionCase *parent = nullptr) const
    {
        auto *group = context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        group->setTitle(title);
        place(group, parent);
        return group;
    }

    RZManualCase *addStack(const QString &title, RZCollectionCase *parent = nullptr) const
    {
        auto *stack = context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(title);
        place(stack, parent);
        return stack;
    }

    // A note at the end of the stack with one facet per text.
    RZNote *addNote(RZManualCase *stack, const QStringList &texts) const
    {
        auto *note = context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        for (const QString &text : texts)
            note->addNoteFacet()->setAllTextWithPlainText(text);
        return note->addToManualCase(stack);
    }

    void save() const
    {
        ns::Error error;
        ASSERT_TRUE(context()->save(&error)) << error.debugDescription().toStdString();
    }

    QList<RZCase *> rootUserCases() const { return RZCase::rootUserCasesInManagedObjectContext(context()); }

    // Every user case and note of the library, and each note's facets, as text: equal
    // snapshots mean nothing was added, removed or changed.
    QStringList librarySnapshot() const
    {
        QStringList lines;
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(context())) {
            lines.append(QStringLiteral("case %1 %2 in %3")
                             .arg(aCase->entity()->name(), aCase->title(), aCase->collectionIdentifier()));
            if (auto *stack = dynamic_cast<RZManualCase *>(aCase)) {
                for (RZNote *note : stack->orderedNotes()) {
                    QStringList facets;
                    for (RZNoteFacet *facet : note->noteFacets())
                        facets.append(facet->plainString());
                    lines.append(QStringLiteral("  note ") + facets.join(QLatin1Char('|')));
                }
            }
        }
        lines.append(QStringLiteral("notes %1").arg(m_fixture.count(QStringLiteral("RZNote"))));
        lines.append(QStringLiteral("media %1").arg(m_fixture.count(QStringLiteral("RZMediaFile"))));
        return lines;
    }

    LibraryFixture m_fixture;

private:
    void place(RZCase *aCase, RZCollectionCase *parent) const
    {
        if (parent) {
            parent->addCase(aCase);
        } else {
            const QList<RZCase *> roots = rootUserCases();
            aCase->setOrderPriority(roots.isEmpty() ? 1.0f : roots.last()->orderPriority() + 1.0f);
        }
    }

    QByteArray m_previousTemporaryFolder;
};

} // namespace exchangetest
