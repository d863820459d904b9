#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

// The tree's layers point down only: platform < model < store < the logic of study, browse,
// editor and exchange < the screens kit they share < their screens < app. Widgets belong to
// platform/ui, the screens kit, the screens and the app; Qt Multimedia to platform/media and
// above the store. These tests read the sources and the CMake files, so an arrow that points
// up fails here rather than in review.

namespace
{

struct Folder {
    QString path; // relative to the source root, e.g. "model/extensions"
    double layer;
    bool mayUseWidgets;
    bool mayUseMultimedia;
};

// Longest prefix wins, so "store/screens" is not taken for "store".
const QList<Folder> &folders()
{
    static const QList<Folder> table {
        { QStringLiteral("platform/foundation"), 0.0, false, false },
        { QStringLiteral("platform/sqlite"), 0.1, false, false },
        { QStringLiteral("platform/zip"), 0.1, false, false },
        { QStringLiteral("platform/graphics"), 0.1, false, false },
        { QStringLiteral("platform/coredata"), 0.2, false, false },
        { QStringLiteral("platform/media"), 0.2, false, true },
        { QStringLiteral("platform/cloud"), 0.2, false, false },
        { QStringLiteral("platform/sync"), 0.3, false, false },
        { QStringLiteral("platform/ui"), 0.3, true, false },
        { QStringLiteral("model"), 1, false, false },
        { QStringLiteral("store"), 2, false, false },
        { QStringLiteral("study"), 3, false, true },
        { QStringLiteral("browse"), 3, false, true },
        { QStringLiteral("editor"), 3, false, true },
        { QStringLiteral("exchange"), 3, false, true },
        { QStringLiteral("screenkit"), 3.5, true, true },
        { QStringLiteral("store/screens"), 4, true, true },
        { QStringLiteral("study/screens"), 4, true, true },
        { QStringLiteral("browse/screens"), 4, true, true },
        { QStringLiteral("editor/screens"), 4, true, true },
        { QStringLiteral("exchange/screens"), 4, true, true },
        { QStringLiteral("app"), 5, true, true },
    };
    return table;
}

std::optional<Folder> folderOf(const QString &relativePath)
{
    std::optional<Folder> best;
    for (const Folder &folder : folders()) {
        const bool inside = relativePath == folder.path || relativePath.startsWith(folder.path + QLatin1Char('/'));
        if (inside && (!best || folder.path.size() > best->path.size()))
            best = folder;
    }
    return best;
}

QString sourceRoot()
{
    return QDir::cleanPath(QStringLiteral(TAVLORA_SOURCE_ROOT));
}

// Every file of the tree with one of the suffixes, relative to the root; build folders,
// which hold copies of nothing but generated code, are skipped.
QStringList sourceFiles(const QStringList &nameFilters)
{
    QStringList files;
    const QDir root(sourceRoot());
    QDirIterator it(root.path(), nameFilters, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        if (top.startsWith(QLatin1String("build")) || top.startsWith(QLatin1Char('.')))
            continue;
        files.append(relative);
    }
    return files;
}

QString readText(const QString &relativePath)
{
    QFile file(QDir(sourceRoot()).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The class headers of a Qt module, as they are included: "QWidget", "QMediaPlayer".
QSet<QString> moduleHeaders(const QString &module)
{
    QSet<QString> headers;
    const QDir dir(QDir(QLibraryInfo::path(QLibraryInfo::HeadersPath)).filePath(module));
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (!name.contains(QLatin1Char('.')))
            headers.insert(name);
    }
    return headers;
}

TEST(Layering, SourcesIncludeNoHigherLayer)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)\")"), QRegularExpression::MultilineOption);
    const QStringList files = sourceFiles({ QStringLiteral("*.h"), QStringLiteral("*.cpp") });
    ASSERT_GT(files.size(), 100) << "the sources were not found under " << sourceRoot().toStdString();

    QStringList violations;
    for (const QString &file : files) {
        const std::optional<Folder> from = folderOf(file);
        if (!from)
            continue;
        auto matches = include.globalMatch(readText(file));
        while (matches.hasNext()) {
            const QString included = matches.next().captured(1);
            const std::optional<Folder> to = folderOf(included);
            if (to && to->layer > from->layer)
                violations.append(file + QStringLiteral(" includes ") + included);
        }
    }
    EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
}

TEST(Layering, WidgetsAndMultimediaStayInTheirLayers)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*<(?:(\w+)/)?(\w+)>)"), QRegularExpression::MultilineOption);
    const QSet<QString> widgets = moduleHeaders(QStringLiteral("QtWidgets"));
    const QSet<QString> multimedia = moduleHeaders(QStringLiteral("QtMultimedia"));
    ASSERT_TRUE(widgets.contains(QStringLiteral("QWidget"))) << "Qt's headers were not found";
    ASSERT_TRUE(multimedia.contains(QStringLiteral("QMediaPlayer")));

    QStringList violations;
    for (const QString &file : sourceFiles({ QStringLiteral("*.h"), QStringLiteral("*.cpp") })) {
        const std::optional<Folder> from = folderOf(file);
        if (!from)
            continue;
        auto matches = include.globalMatch(readText(file));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString module = match.captured(1);
            const QString header = match.captured(2);
            const bool isWidget
                = module == QLatin1String("QtWidgets") || (module.isEmpty() && widgets.contains(header));
            const bool isMultimedia
                = module == QLatin1String("QtMultimedia") || (module.isEmpty() && multimedia.contains(header));
            if ((isWidget && !from->mayUseWidgets) || (isMultimedia && !from->mayUseMultimedia))
                violations.append(
                    file + QStringLiteral(" includes <") + match.captured(0).section(QLatin1Char('<'), 1));
        }
    }
    EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
}

TEST(Layering, LibrariesDependOnNoHigherLayer)
{
    // tavlora_folder(NAME <target> ... DEPS <targets>... [TEST_DEPS ...])
    static const QRegularExpression folderCall(QStringLiteral(R"(tavlora_folder\s*\(([^)]*)\))"));
    const QStringList cmakeFiles = sourceFiles({ QStringLiteral("CMakeLists.txt") });

    QHash<QString, Folder> folderOfTarget;
    QHash<QString, QStringList> dependenciesOfTarget;
    for (const QString &file : cmakeFiles) {
        const QString folderPath = file.section(QLatin1Char('/'), 0, -2);
        const std::optional<Folder> folder = folderOf(folderPath);
        auto calls = folderCall.globalMatch(readText(file));
        while (calls.hasNext()) {
            const QStringList words
                = calls.next().captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")), Qt::SkipEmptyParts);
            const qsizetype nameAt = words.indexOf(QStringLiteral("NAME"));
            ASSERT_TRUE(nameAt >= 0 && nameAt + 1 < words.size()) << file.toStdString();
            ASSERT_TRUE(folder.has_value()) << file.toStdString() << " is in no layer";
            const QString target = words.at(nameAt + 1);
            folderOfTarget.insert(target, *folder);
            const qsizetype depsAt = words.indexOf(QStringLiteral("DEPS"));
            for (qsizetype i = depsAt + 1; depsAt >= 0 && i < words.size(); ++i) {
                if (words.at(i) == QLatin1String("TEST_DEPS") || words.at(i) == QLatin1String("EXCLUDE"))
                    break;
                dependenciesOfTarget[target].append(words.at(i));
            }
        }
    }
    ASSERT_TRUE(folderOfTarget.contains(QStringLiteral("model"))) << "the folders' CMake files were not read";

    QStringList violations;
    for (auto it = dependenciesOfTarget.cbegin(); it != dependenciesOfTarget.cend(); ++it) {
        const Folder &from = folderOfTarget.value(it.key());
        for (const QString &dependency : it.value()) {
            if (folderOfTarget.contains(dependency) && folderOfTarget.value(dependency).layer > from.layer)
                violations.append(it.key() + QStringLiteral(" links ") + dependency);
            if (dependency == QLatin1String("Qt6::Widgets") && !from.mayUseWidgets)
                violations.append(it.key() + QStringLiteral(" links Qt Widgets"));
            if (dependency == QLatin1String("Qt6::Multimedia") && !from.mayUseMultimedia)
                violations.append(it.key() + QStringLiteral(" links Qt Multimedia"));
        }
    }
    EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
}

} // namespace
