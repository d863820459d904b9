#include "model/RZTavloraModel.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/foundation/Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

// Entity classes name their keys as strings, and a key the model lacks is only a warning when
// the accessor first runs. This test reads the sources instead: every key a member function
// of an entity class reads or writes on its own object, and every key that a fetch helper
// names beside its entity, must be an attribute or relationship of that entity in the model
// the program loads.

namespace
{

QString sourceRoot()
{
    return QDir::cleanPath(ns::Bundle::sourceResourcesPath() + QStringLiteral("/.."));
}

// The folders that hold entity classes or use them; platform/ knows no entity.
const QStringList kScannedFolders = { "model", "store", "study", "browse", "editor", "exchange", "app" };

// Calls that take the key of the object they are called on, and where the key is.
enum class KeyAt { First, Last };
const QHash<QString, KeyAt> &ownKeyCalls()
{
    static const QHash<QString, KeyAt> calls = {
        { "valueForKey", KeyAt::First },
        { "primitiveValueForKey", KeyAt::First },
        { "objectForKey", KeyAt::First },
        { "objectsForKey", KeyAt::First },
        { "objectOfClassForKey", KeyAt::First },
        { "objectsOfClassForKey", KeyAt::First },
        { "addMediaFileForKey", KeyAt::First },
        { "setValue", KeyAt::Last },
        { "setPrimitiveValue", KeyAt::Last },
        { "setObjectForKey", KeyAt::Last },
        { "setObjectsForKey", KeyAt::Last },
        { "setObjectsOfClassForKey", KeyAt::Last },
        { "addObject", KeyAt::Last },
        { "insertObject", KeyAt::Last },
        { "removeObject", KeyAt::Last },
    };
    return calls;
}

// Fetch helpers that take an entity name and one of its keys: the arguments' positions.
struct EntityAndKey {
    int entity;
    int key;
};
const QHash<QString, EntityAndKey> &entityKeyCalls()
{
    static const QHash<QString, EntityAndKey> calls = {
        { "objectWithUniqueId", { 0, -1 } },
        { "fetchObjectsWithAttributeEqualTo", { 0, 1 } },
        { "fetchObjectWithAttribute", { 0, 1 } },
        { "fetchObjectsWithAttributeInSet", { 0, 1 } },
        { "fetchObjectWithAttributeSortAscendingByKeys", { 0, 1 } },
        { "enforceUniquenessOfKeyInManagedObjectContext", { 0, 1 } },
        { "fetchObjectsForEntityWithName", { 1, 2 } },
    };
    return calls;
}

struct Use {
    QString entityOrClass;
    QString key;
    QString where; // file:line
    bool namesEntity = false; // named as an entity, not as the class the code is in
};

struct SourceFile {
    QString path; // relative to the root
    QString text;
};

QList<SourceFile> sourceFiles()
{
    QList<SourceFile> files;
    const QDir root(sourceRoot());
    for (const QString &folder : kScannedFolders) {
        if (!root.exists(folder))
            continue;
        QDirIterator it(root.filePath(folder), { "*.cpp", "*.h" }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith("_test.cpp") || path.endsWith("TestSupport.h"))
                continue;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            files.append({ root.relativeFilePath(path), QString::fromUtf8(file.readAll()) });
        }
    }
    return files;
}

// String constants of a file, `const QString kName = QStringLiteral("text")` and the like.
QHash<QString, QString> constantsOf(const QString &text)
{
    static const QRegularExpression constant(
        R"re((?:const|constexpr)\s+(?:QString|QLatin1String|QStringView|char\s*\*|auto)\s+(k\w+)\s*=\s*)re"
        R"re((?:QStringLiteral|QLatin1String|QStringView|u)?\(?\s*"([^"]*)")re");
    QHash<QString, QString> constants;
    for (auto it = constant.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        constants.insert(match.captured(1), match.captured(2));
    }
    return constants;
}

// The arguments of the call whose "(" is at `open`, split at the commas of its own level.
QStringList argumentsAt(const QString &text, qsizetype open)
{
    QStringList arguments;
    int depth = 0;
    bool inString = false;
    qsizetype start = open + 1;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) {
                arguments.append(text.mid(start, i - start).trimmed());
                return arguments;
            }
        } else if (c == ',' && depth == 1) {
            arguments.append(text.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    return arguments;
}

// The string constants a file can name: its own and its header's unqualified, every
// header's qualified by the header's name (RZCase::kEntityName), and a name only one header
// defines unqualified too.
struct Constants {
    QHash<QString, QHash<QString, QString>> byHeader; // "RZCase" -> its constants
    QHash<QString, QString> unique;
    QHash<QString, QString> local;

    std::optional<QString> value(const QString &qualifier, const QString &name, const QString &inClass) const
    {
        if (!qualifier.isEmpty())
            return valueIn(byHeader.value(qualifier), name);
        if (auto found = valueIn(local, name))
            return found;
        if (auto found = valueIn(byHeader.value(inClass), name))
            return found;
        return valueIn(unique, name);
    }
    static std::optional<QString> valueIn(const QHash<QString, QString> &constants, const QString &name)
    {
        const auto it = constants.constFind(name);
        return it == constants.cend() ? std::nullopt : std::optional<QString>(*it);
    }
};

// The string an argument names, when it is a literal or a known constant; nothing for a
// key computed at run time.
std::optional<QString> stringOf(const QString &argument, const Constants &constants, const QString &inClass)
{
    static const QRegularExpression literal(
        R"re(^(?:QStringLiteral|QLatin1String|QStringView|u)?\(?\s*"([^"]*)"\s*\)?$)re");
    static const QRegularExpression name(R"re(^(?:(\w+)::)?(k\w+)$)re");
    if (const auto match = literal.match(argument); match.hasMatch())
        return match.captured(1);
    if (const auto match = name.match(argument); match.hasMatch())
        return constants.value(match.captured(1), match.captured(2), inClass);
    return std::nullopt;
}

// The class whose member function (or class body) each line belongs to, by the definitions
// that start at the left margin; null outside any.
QStringList classOfEachLine(const QStringList &lines)
{
    static const QRegularExpression member(R"(\b(RZ\w+)::~?\w+\s*\()");
    static const QRegularExpression classBody(R"(^(?:class|struct)\s+(RZ\w+)\b[^;]*$)");
    QStringList classes;
    QString current;
    for (const QString &line : lines) {
        if (!line.isEmpty() && !line.at(0).isSpace() && !line.startsWith('{') && !line.startsWith('#')
            && !line.startsWith("//")) {
            if (const auto match = classBody.match(line); match.hasMatch())
                current = match.captured(1);
            else if (const auto match = member.match(line); match.hasMatch() && !line.startsWith('}'))
                current = match.captured(1);
            else
                current.clear();
        }
        classes.append(current);
    }
    return classes;
}

// Every key use the sources show, with the entity (or class) it must belong to.
QList<Use> keyUses()
{
    static const QRegularExpression call(R"((->|\.|::)?\b(\w+)(?:<[\w:]+>)?\s*\()");
    const QList<SourceFile> files = sourceFiles();
    Constants constants;
    QHash<QString, int> definitions;
    for (const SourceFile &file : files) {
        if (!file.path.endsWith(".h"))
            continue;
        const QHash<QString, QString> defined = constantsOf(file.text);
        constants.byHeader.insert(QFileInfo(file.path).completeBaseName(), defined);
        for (auto it = defined.cbegin(); it != defined.cend(); ++it) {
            constants.unique.insert(it.key(), it.value());
            ++definitions[it.key()];
        }
    }
    for (auto it = definitions.cbegin(); it != definitions.cend(); ++it) {
        if (it.value() > 1)
            constants.unique.remove(it.key());
    }
    QList<Use> uses;
    for (const SourceFile &file : files) {
        constants.local = constants.byHeader.value(QFileInfo(file.path).completeBaseName());
        constants.local.insert(constantsOf(file.text));
        const QStringList lines = file.text.split('\n');
        const QStringList classes = classOfEachLine(lines);
        qsizetype lineStart = 0;
        for (qsizetype lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
            const QString &line = lines.at(lineIndex);
            const QString where = QStringLiteral("%1:%2").arg(file.path).arg(lineIndex + 1);
            for (auto it = call.globalMatch(line); it.hasNext();) {
                const auto match = it.next();
                const QString function = match.captured(2);
                const QString receiver = match.captured(1);
                if (line.trimmed().startsWith("//"))
                    break;
                const QStringList arguments = argumentsAt(file.text, lineStart + match.capturedEnd() - 1);
                if (ownKeyCalls().contains(function) && receiver != "->" && receiver != "."
                    && !classes[lineIndex].isEmpty() && !arguments.isEmpty()) {
                    const QString argument
                        = ownKeyCalls().value(function) == KeyAt::First ? arguments.first() : arguments.last();
                    if (const auto key = stringOf(argument, constants, classes[lineIndex]))
                        uses.append({ classes[lineIndex], *key, where, false });
                }
                if (entityKeyCalls().contains(function)) {
                    const EntityAndKey positions = entityKeyCalls().value(function);
                    const auto entity = positions.entity < arguments.size()
                        ? stringOf(arguments.at(positions.entity), constants, classes[lineIndex])
                        : std::nullopt;
                    const auto key = positions.key >= 0 && positions.key < arguments.size()
                        ? stringOf(arguments.at(positions.key), constants, classes[lineIndex])
                        : std::optional<QString>(QStringLiteral("uniqueId"));
                    if (entity && key)
                        uses.append({ *entity, *key, where, true });
                }
            }
            lineStart += line.size() + 1;
        }
    }
    return uses;
}

// The entities a class's own keys must belong to: its entity, or every entity for the base
// class of them all; none for a class that is not an entity class.
QList<const ns::EntityDescription *> entitiesOfClass(const ns::ObjectModel &model, const QString &name)
{
    if (name == "RZManagedObject")
        return model.entities();
    if (const ns::EntityDescription *entity = model.entityNamed(name))
        return { entity };
    return {};
}

TEST(RZModelKeys, EveryKeyTheSourcesNameIsAPropertyOfItsEntity)
{
    ns::Error error;
    const auto model = RZTavloraModel(&error);
    ASSERT_TRUE(model) << error.debugDescription().toStdString();

    const QList<Use> uses = keyUses();
    QSet<QString> entitiesWithKeys;
    for (const Use &use : uses) {
        const QList<const ns::EntityDescription *> entities = entitiesOfClass(*model, use.entityOrClass);
        if (use.namesEntity) {
            EXPECT_TRUE(model->entityNamed(use.entityOrClass))
                << use.where.toStdString() << ": no entity is named \"" << use.entityOrClass.toStdString() << "\"";
        } else if (entities.size() == 1) {
            entitiesWithKeys.insert(use.entityOrClass);
        }
        for (const ns::EntityDescription *entity : entities) {
            EXPECT_TRUE(entity->propertyNamed(use.key))
                << use.where.toStdString() << ": \"" << use.key.toStdString()
                << "\" is no attribute or relationship of " << entity->name().toStdString();
        }
    }
    // The reading itself: every entity with properties of its own shows keys, so a change in
    // how the classes are written cannot make this test pass by finding nothing.
    for (const ns::EntityDescription *entity : model->entities()) {
        const bool ownProperties
            = entity->properties().size() > (entity->superentity() ? entity->superentity()->properties().size() : 0);
        if (ownProperties) {
            EXPECT_TRUE(entitiesWithKeys.contains(entity->name()))
                << "No key of " << entity->name().toStdString() << " was found in the sources";
        }
    }
}

} // namespace
