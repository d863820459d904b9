#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

// The tree's layers point down only: platform < model < store < the logic of study, browse,
// editor and exchange < the screens kit they share < their screens < app. Within a layer no
// subsystem reaches another: the logic of one subsystem does not include another's, nor do the
// screens of one family include another family's; what they share lives in the layer below,
// or in the screens kit. Widgets belong to platform/ui, the screens kit, the screens and the
// app; Qt Multimedia to platform/media and above the store. These tests read the sources and
// the CMake files, so an arrow that points up or sideways fails here rather than in review.
//
// A file includes only headers of its own folder or of a library its target links, directly
// or through the libraries it links: a library's dependencies are public, so what a linked
// library links is linked too, and the link graph, whose arrows are checked here as well, is
// what the includes answer to. An include of a folder that is not linked at all compiles only
// because every folder shares the tree's root as include path; it fails to link as soon as
// the header declares something that is not inline. Tests also reach their folder's TEST_DEPS.

namespace
{

struct Folder {
    QString path; // relative to the source root, e.g. "model/extensions"
    double layer;
    bool mayUseWidgets;
    bool mayUseMultimedia;
};

// Longest prefix wins, so "store/screens" is not taken for "store". Folders of one layer are
// different subsystems and may not reach each other; the platform's folders are each a layer
// of their own, in the order in which they build on each other.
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

// Whether an arrow from one folder to another points up, or sideways to another subsystem.
bool pointsUpOrSideways(const Folder &from, const Folder &to)
{
    return to.layer > from.layer || (to.layer == from.layer && to.path != from.path);
}

QString directoryOf(const QString &relativePath)
{
    return relativePath.section(QLatin1Char('/'), 0, -2);
}

// The files of a tree by their path below its root: the real one, or a few made up by a test.
using Tree = QMap<QString, QString>;

QString sourceRoot()
{
    return QDir::cleanPath(QStringLiteral(TAVLORA_SOURCE_ROOT));
}

// Every source and CMake file of the tree; build folders, which hold copies of nothing but
// generated code, are skipped.
const Tree &realTree()
{
    static const Tree tree = [] {
        Tree files;
        const QDir root(sourceRoot());
        QDirIterator it(root.path(),
            { QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("CMakeLists.txt") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = root.relativeFilePath(path);
            const QString top = relative.section(QLatin1Char('/'), 0, 0);
            if (top.startsWith(QLatin1String("build")) || top.startsWith(QLatin1Char('.')))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                files.insert(relative, QString::fromUtf8(file.readAll()));
        }
        return files;
    }();
    return tree;
}

bool isSource(const QString &path)
{
    return path.endsWith(QLatin1String(".h")) || path.endsWith(QLatin1String(".cpp"));
}

// The quoted includes of a source: "model/RZNote.h".
QStringList quotedIncludes(const QString &text)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)\")"), QRegularExpression::MultilineOption);
    QStringList included;
    auto matches = include.globalMatch(text);
    while (matches.hasNext())
        included.append(matches.next().captured(1));
    return included;
}

// Code that only a folder's test executable builds: the tests, and the fixtures they share.
bool isTestCode(const QString &path, const QString &text)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.endsWith(QLatin1String("_test.cpp")) || name.contains(QLatin1String("TestSupport"))
        || name.contains(QLatin1String("Fixture")) || text.contains(QLatin1String("<gtest/gtest.h>"));
}

// A library made by tavlora_folder(NAME <target> ... DEPS <targets>... [TEST_DEPS ...]).
struct Target {
    QString name;
    QString folder;
    QStringList deps;
    QStringList testDeps;
};

struct Targets {
    QHash<QString, Target> byName;
    QHash<QString, QString> nameByFolder;
    QStringList errors;
};

Targets targetsOf(const Tree &tree)
{
    static const QRegularExpression folderCall(QStringLiteral(R"(tavlora_folder\s*\(([^)]*)\))"));
    static const QSet<QString> keywords { QStringLiteral("NAME"), QStringLiteral("WIDGETS"), QStringLiteral("DEPS"),
        QStringLiteral("TEST_DEPS"), QStringLiteral("EXCLUDE"), QStringLiteral("ALONE") };
    Targets targets;
    for (auto file = tree.cbegin(); file != tree.cend(); ++file) {
        if (!file.key().endsWith(QLatin1String("CMakeLists.txt")))
            continue;
        auto calls = folderCall.globalMatch(file.value());
        while (calls.hasNext()) {
            const QStringList words
                = calls.next().captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")), Qt::SkipEmptyParts);
            Target target;
            target.folder = directoryOf(file.key());
            QString section;
            for (const QString &word : words) {
                if (keywords.contains(word))
                    section = word;
                else if (section == QLatin1String("NAME"))
                    target.name = word;
                else if (section == QLatin1String("DEPS"))
                    target.deps.append(word);
                else if (section == QLatin1String("TEST_DEPS"))
                    target.testDeps.append(word);
            }
            if (target.name.isEmpty())
                targets.errors.append(file.key() + QStringLiteral(" names no target"));
            else if (!folderOf(target.folder))
                targets.errors.append(file.key() + QStringLiteral(" is in no layer"));
            targets.nameByFolder.insert(target.folder, target.name);
            targets.byName.insert(target.name, target);
        }
    }
    return targets;
}

// The targets that `start` links, directly or through each other, itself included.
QSet<QString> linkedFrom(const Targets &targets, const QStringList &start)
{
    QSet<QString> reached;
    QStringList pending = start;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (reached.contains(name))
            continue;
        reached.insert(name);
        pending.append(targets.byName.value(name).deps);
    }
    return reached;
}

QStringList includeViolations(const Tree &tree)
{
    QStringList violations;
    for (auto file = tree.cbegin(); file != tree.cend(); ++file) {
        const std::optional<Folder> from = folderOf(file.key());
        if (!from || !isSource(file.key()))
            continue;
        for (const QString &included : quotedIncludes(file.value())) {
            const std::optional<Folder> to = folderOf(included);
            if (to && pointsUpOrSideways(*from, *to))
                violations.append(file.key() + QStringLiteral(" includes ") + included);
        }
    }
    return violations;
}

QStringList linkViolations(const Tree &tree)
{
    const Targets targets = targetsOf(tree);
    QStringList violations = targets.errors;
    for (const Target &target : targets.byName) {
        const std::optional<Folder> from = folderOf(target.folder);
        if (!from)
            continue;
        for (const QString &dependency : target.deps + target.testDeps) {
            const bool test = !target.deps.contains(dependency);
            const auto linked = targets.byName.constFind(dependency);
            if (linked != targets.byName.cend()) {
                const std::optional<Folder> to = folderOf(linked->folder);
                // A folder's tests may use the fixtures of any lower layer, not a neighbour's.
                if (to && pointsUpOrSideways(*from, *to) && !(test && to->layer < from->layer))
                    violations.append(target.name + QStringLiteral(" links ") + dependency);
            }
            if (dependency == QLatin1String("Qt6::Widgets") && !from->mayUseWidgets)
                violations.append(target.name + QStringLiteral(" links Qt Widgets"));
            if (dependency == QLatin1String("Qt6::Multimedia") && !from->mayUseMultimedia)
                violations.append(target.name + QStringLiteral(" links Qt Multimedia"));
        }
    }
    return violations;
}

QStringList unlinkedIncludes(const Tree &tree)
{
    const Targets targets = targetsOf(tree);
    QStringList violations;
    for (auto file = tree.cbegin(); file != tree.cend(); ++file) {
        if (!isSource(file.key()))
            continue;
        // A folder's target is that of the nearest folder above with one: app/main.cpp goes
        // into the program, which links the app's library.
        QString folder = directoryOf(file.key());
        while (!folder.isEmpty() && !targets.nameByFolder.contains(folder))
            folder = directoryOf(folder);
        const auto own = targets.byName.constFind(targets.nameByFolder.value(folder));
        if (own == targets.byName.cend())
            continue;
        QStringList start { own->name };
        if (isTestCode(file.key(), file.value()))
            start += own->testDeps;
        const QSet<QString> linked = linkedFrom(targets, start);
        for (const QString &included : quotedIncludes(file.value())) {
            const QString header = targets.nameByFolder.value(directoryOf(included));
            if (!header.isEmpty() && !linked.contains(header))
                violations.append(file.key() + QStringLiteral(" includes ") + included + QStringLiteral(" but ")
                    + own->name + QStringLiteral(" does not link ") + header);
        }
    }
    return violations;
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

QStringList moduleViolations(const Tree &tree, const QSet<QString> &widgets, const QSet<QString> &multimedia)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*<(?:(\w+)/)?(\w+)>)"), QRegularExpression::MultilineOption);
    QStringList violations;
    for (auto file = tree.cbegin(); file != tree.cend(); ++file) {
        const std::optional<Folder> from = folderOf(file.key());
        if (!from || !isSource(file.key()))
            continue;
        auto matches = include.globalMatch(file.value());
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
                    file.key() + QStringLiteral(" includes <") + match.captured(0).section(QLatin1Char('<'), 1));
        }
    }
    return violations;
}

std::string lines(const QStringList &violations)
{
    return violations.join(QLatin1Char('\n')).toStdString();
}

TEST(Layering, SourcesIncludeNoHigherLayerNorAnotherSubsystemOfTheirOwn)
{
    ASSERT_GT(realTree().size(), 100) << "the sources were not found under " << sourceRoot().toStdString();
    const QStringList violations = includeViolations(realTree());
    EXPECT_TRUE(violations.isEmpty()) << lines(violations);
}

TEST(Layering, SourcesIncludeOnlyWhatTheirTargetLinks)
{
    ASSERT_TRUE(targetsOf(realTree()).byName.contains(QStringLiteral("model")))
        << "the folders' CMake files were not read";
    const QStringList violations = unlinkedIncludes(realTree());
    EXPECT_TRUE(violations.isEmpty()) << lines(violations);
}

TEST(Layering, WidgetsAndMultimediaStayInTheirLayers)
{
    const QSet<QString> widgets = moduleHeaders(QStringLiteral("QtWidgets"));
    const QSet<QString> multimedia = moduleHeaders(QStringLiteral("QtMultimedia"));
    ASSERT_TRUE(widgets.contains(QStringLiteral("QWidget"))) << "Qt's headers were not found";
    ASSERT_TRUE(multimedia.contains(QStringLiteral("QMediaPlayer")));
    const QStringList violations = moduleViolations(realTree(), widgets, multimedia);
    EXPECT_TRUE(violations.isEmpty()) << lines(violations);
}

TEST(Layering, LibrariesLinkNoHigherLayerNorAnotherSubsystemOfTheirOwn)
{
    ASSERT_TRUE(targetsOf(realTree()).byName.contains(QStringLiteral("model")))
        << "the folders' CMake files were not read";
    const QStringList violations = linkViolations(realTree());
    EXPECT_TRUE(violations.isEmpty()) << lines(violations);
}

// The libraries of a small made-up tree, each linking what its name says; the cases add sources.
Tree craftedTree(const Tree &sources)
{
    Tree tree {
        { QStringLiteral("model/CMakeLists.txt"), QStringLiteral("tavlora_folder(NAME model DEPS Qt6::Core)") },
        { QStringLiteral("store/CMakeLists.txt"), QStringLiteral("tavlora_folder(NAME store DEPS model)") },
        { QStringLiteral("browse/CMakeLists.txt"), QStringLiteral("tavlora_folder(NAME browse DEPS store)") },
        { QStringLiteral("editor/CMakeLists.txt"), QStringLiteral("tavlora_folder(NAME editor DEPS store)") },
        { QStringLiteral("screenkit/CMakeLists.txt"),
            QStringLiteral("tavlora_folder(NAME screenkit WIDGETS DEPS store Qt6::Widgets)") },
        { QStringLiteral("browse/screens/CMakeLists.txt"),
            QStringLiteral(
                "tavlora_folder(NAME browse_screens WIDGETS DEPS browse screenkit\n  TEST_DEPS Qt6::Test)") },
        { QStringLiteral("editor/screens/CMakeLists.txt"),
            QStringLiteral("tavlora_folder(NAME editor_screens WIDGETS DEPS editor TEST_DEPS screenkit)") },
        { QStringLiteral("app/CMakeLists.txt"),
            QStringLiteral("tavlora_folder(NAME app WIDGETS EXCLUDE main.cpp DEPS browse_screens editor_screens)") },
    };
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        tree.insert(it.key(), it.value());
    return tree;
}

QStringList allViolations(const Tree &tree)
{
    const QSet<QString> widgets { QStringLiteral("QWidget") };
    const QSet<QString> multimedia { QStringLiteral("QMediaPlayer") };
    return includeViolations(tree) + linkViolations(tree) + unlinkedIncludes(tree)
        + moduleViolations(tree, widgets, multimedia);
}

TEST(Layering, CatchesEachKindOfArrowThatPointsUpOrSidewaysAndEachIncludeOfWhatIsNotLinked)
{
    struct Case {
        const char *what;
        Tree sources;
        QStringList expected;
    };
    const QList<Case> cases {
        { "the same subsystem, a lower layer, and a library linked through another",
            {
                { "browse/A.cpp",
                    R"(#include "browse/B.h")"
                    "\n"
                    R"(#include "model/M.h")" },
                { "browse/screens/S.cpp",
                    R"(#include "browse/A.h")"
                    "\n"
                    R"(#include "screenkit/K.h")"
                    "\n"
                    R"(#include "store/L.h")" },
                { "app/main.cpp",
                    R"(#include "app/W.h")"
                    "\n"
                    R"(#include "editor/E.h")" },
            },
            {} },
        { "a logic subsystem includes another of its layer", { { "editor/A.cpp", R"(#include "browse/B.h")" } },
            { "editor/A.cpp includes browse/B.h",
                "editor/A.cpp includes browse/B.h but editor does not link browse" } },
        { "a screens family includes another's", { { "editor/screens/A.h", R"(#include "browse/screens/B.h")" } },
            { "editor/screens/A.h includes browse/screens/B.h",
                "editor/screens/A.h includes browse/screens/B.h but editor_screens does not link browse_screens" } },
        { "a lower layer includes a higher one", { { "model/A.cpp", R"(  #  include "store/B.h")" } },
            { "model/A.cpp includes store/B.h", "model/A.cpp includes store/B.h but model does not link store" } },
        { "logic includes the screens kit", { { "browse/A.cpp", R"(#include "screenkit/K.h")" } },
            { "browse/A.cpp includes screenkit/K.h",
                "browse/A.cpp includes screenkit/K.h but browse does not link screenkit" } },
        { "screens include the logic of another subsystem that they do not link",
            { { "browse/screens/A.cpp", R"(#include "editor/E.h")" } },
            { "browse/screens/A.cpp includes editor/E.h but browse_screens does not link editor" } },
        { "a library's code includes what only its tests link",
            { { "editor/screens/A.cpp", R"(#include "screenkit/K.h")" },
                { "editor/screens/A_test.cpp", R"(#include "screenkit/K.h")" },
                { "editor/screens/ScreensTestSupport.h", R"(#include "screenkit/K.h")" } },
            { "editor/screens/A.cpp includes screenkit/K.h but editor_screens does not link screenkit" } },
        { "libraries that link sideways or up",
            { { "browse/screens/CMakeLists.txt",
                  "tavlora_folder(NAME browse_screens WIDGETS DEPS browse editor_screens screenkit)" },
                { "store/CMakeLists.txt", "tavlora_folder(NAME store DEPS model browse TEST_DEPS editor)" },
                { "editor/screens/CMakeLists.txt",
                    "tavlora_folder(NAME editor_screens WIDGETS DEPS editor TEST_DEPS screenkit store)" } },
            { "browse_screens links editor_screens", "store links browse", "store links editor" } },
        { "widgets and multimedia below where they belong",
            { { "browse/A.cpp", "#include <QWidget>\n#include <QtMultimedia/QMediaPlayer>" },
                { "platform/ui/B.cpp", "#include <QMediaPlayer>" },
                { "model/CMakeLists.txt", "tavlora_folder(NAME model DEPS Qt6::Widgets)" } },
            { "browse/A.cpp includes <QWidget>", "platform/ui/B.cpp includes <QMediaPlayer>",
                "model links Qt Widgets" } },
        { "a folder that is in no layer", { { "tools/CMakeLists.txt", "tavlora_folder(NAME tools DEPS model)" } },
            { "tools/CMakeLists.txt is in no layer" } },
    };
    for (const Case &test : cases) {
        QStringList found = allViolations(craftedTree(test.sources));
        QStringList expected = test.expected;
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected) << test.what;
    }
}

} // namespace
