/*
 * Runs the transformer against real temporary folders: bytes to a file name and back, the cases
 * where no file can be written, and the names that reading turns down. Each test makes a folder of
 * its own, which QTemporaryDir removes at the end. Tests that provoke log warnings declare them
 * through ExpectedWarnings before the calls that log them.
 */
#include "model/RZDataToFileValueTransformer.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace
{

TEST(RZDataToFileValueTransformer, WritesEachBlobToANewFileNamedBare)
{
    QTemporaryDir folder;
    const RZDataToFileValueTransformer transformer(folder.path());
    // The length of 15 is spelled out because the first byte is zero, where a length count would
    // stop. The second blob is null, yet its QVariant is valid, so it still gets a file.
    for (const QByteArray &data : { QByteArray("\x00\x01picture bytes", 15), QByteArray() }) {
        const QString name = transformer.transformedValue(data).toString();
        ASSERT_TRUE(RZDataToFileValueTransformer::isBareFileName(name));
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "an empty blob still makes its file";
        EXPECT_EQ(file.readAll(), data);
        EXPECT_EQ(transformer.reverseTransformedValue(name).toByteArray(), data);
    }
    // The name is a fresh uuid and does not depend on the bytes, so equal blobs get separate
    // files.
    EXPECT_NE(transformer.transformedValue(QByteArray("a")), transformer.transformedValue(QByteArray("a")));
    // Two files from the loop and two from the comparison above.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 4);
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
}

TEST(RZDataToFileValueTransformer, AnswersNoNameWhenTheFileCannotBeWritten)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("RZDataToFileValueTransformer: could not write"),
        QStringLiteral("RZDataToFileValueTransformer: no folder to write media data to"),
    });
    QTemporaryDir folder;
    // The first folder does not exist, so opening the file fails; the empty path is turned down
    // before a file is tried.
    for (const QString &directory : { folder.filePath("missing/folder"), QString() }) {
        const RZDataToFileValueTransformer transformer(directory);
        EXPECT_FALSE(transformer.transformedValue(QByteArray("bytes")).isValid()) << directory.toStdString();
    }
}

TEST(RZDataToFileValueTransformer, ReadsOnlyBareNamesInsideItsFolder)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("refused media file name"),
        QStringLiteral("could not read"),
    });
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("media"));
    // The file really exists one level up, so a refusal comes from the name check and not from a
    // missing file.
    QFile outside(root.filePath("secret"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not media");
    outside.close();
    const RZDataToFileValueTransformer transformer(root.filePath("media"));

    for (const char *name : { "../secret", "..", ".", "", "sub/file", "..\\secret" }) {
        EXPECT_FALSE(transformer.reverseTransformedValue(QString::fromLatin1(name)).isValid()) << name;
    }
    EXPECT_FALSE(transformer.reverseTransformedValue(root.filePath("secret")).isValid()) << "an absolute path";
    // This name passes the bare-name check and fails at opening, which gives the second expected
    // warning.
    EXPECT_FALSE(transformer.reverseTransformedValue(QStringLiteral("no-such-file")).isValid());
    EXPECT_FALSE(transformer.reverseTransformedValue(QVariant()).isValid());
    EXPECT_FALSE(RZDataToFileValueTransformer(QString()).reverseTransformedValue(QStringLiteral("secret")).isValid());
}

} // namespace
