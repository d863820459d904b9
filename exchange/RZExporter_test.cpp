/*
 * Runs one small stack through four exporters, first to the end and then cancelled in two ways.
 * The file from the finished run is the reference for the cancelled ones, so the order within a
 * format matters: export, read the bytes, then cancel. Exporters come from factories because each
 * run needs a fresh one: the base class offers no way to clear a cancel flag once it is set.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZStudyArchiveExporter.h"
#include "exchange/RZTavloraArchiveExporter.h"

#include <functional>

using namespace exchangetest;

namespace
{

using ExporterTest = ExchangeTest;

// Every format reports its progress as its notes are written, and a cancel, before the export
// starts or after its first note, makes it fail with the cancelled error: a file already at
// its path stays as it was, none appears where there was none, and no work folder stays.
TEST_F(ExporterTest, EveryFormatReportsItsNotesAndACancelLeavesNoFile)
{
    RZManualCase *stack = addStack(QStringLiteral("Verbs"));
    // More than one note is needed for a fraction strictly between 0 and 1 to come up: counted one
    // by one, four notes give 0.25, 0.5 and 0.75 before the final 1.
    for (int i = 0; i < 4; ++i)
        addNote(stack, { QStringLiteral("term %1").arg(i), QStringLiteral("meaning %1").arg(i) });
    save();
    const struct {
        const char *extension;
        std::function<std::unique_ptr<RZExporter>()> make;
    } formats[] = {
        { "tavlora", [] { return std::make_unique<RZTavloraArchiveExporter>(); } },
        { "studyarch", [] { return std::make_unique<RZStudyArchiveExporter>(); } },
        { "csv", [] { return std::make_unique<RZDelimitedTextExporter>(); } },
        { "apkg", [] { return std::make_unique<RZAnkiPackageExporter>(); } },
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.extension);
        const QString path = filePath(QStringLiteral("Verbs.") + QLatin1String(format.extension));
        {
            const std::unique_ptr<RZExporter> exporter = format.make();
            QList<float> progress;
            exporter->setProgressUpdateBlock([&](float fraction) { progress.append(fraction); });
            ns::Error error;
            ASSERT_TRUE(exporter->exportCases({ stack }, context(), path, &error))
                << error.debugDescription().toStdString();
            EXPECT_TRUE(risesFromStartToEnd(progress));
            EXPECT_TRUE(std::any_of(progress.cbegin(), progress.cend(), [](float f) { return f > 0 && f < 1; }));
        }
        const QByteArray written = testfiles::readFile(path);
        // No export to this path is meant to succeed, so a file found here after either cancel was
        // left behind by a cancelled run.
        const QString elsewhere = filePath(QStringLiteral("New.") + QLatin1String(format.extension));
        const struct {
            const char *when;
            QString path;
            bool cancelAtOnce;
        } cancels[] = {
            { "at once, to a new file", elsewhere, true },
            { "after the first note, over a file", path, false },
        };
        for (const auto &cancel : cancels) {
            SCOPED_TRACE(cancel.when);
            const std::unique_ptr<RZExporter> exporter = format.make();
            if (cancel.cancelAtOnce)
                exporter->cancel();
            exporter->setProgressUpdateBlock([&](float fraction) {
                // expectNotes reports 0 before anything is written. Cancelling on that report
                // would stop the export too early to test one that has already written a note.
                if (fraction > 0)
                    exporter->cancel();
            });
            ns::Error error;
            EXPECT_FALSE(exporter->exportCases({ stack }, context(), cancel.path, &error));
            EXPECT_EQ(
                std::tuple(error.domain(), error.code()), std::tuple(ns::CocoaErrorDomain, RZUserCancelledErrorCode));
            // Both paths are checked after either cancel, whichever of them the export was given:
            // the new one must still be missing and the old one must still hold the same bytes.
            EXPECT_FALSE(QFileInfo::exists(elsewhere));
            EXPECT_EQ(testfiles::readFile(path), written);
            EXPECT_EQ(temporaryLeftovers(), QStringList());
        }
    }
}

} // namespace
