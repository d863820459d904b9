/*
 * Keeps one process-wide table of factories, keyed by storyboard name and identifier, that all
 * Storyboard objects share. A Storyboard itself holds just a name, so registrations made after it
 * was created are found too. Instantiating looks up the key and runs the factory, giving null when
 * the key is absent.
 */
#include "platform/ui/Storyboard.h"

#include "platform/ui/ViewController.h"

#include <QHash>
#include <algorithm>

namespace ui
{

namespace
{

// Key: storyboard name and identifier, the initial controller under an empty identifier.
using Registry = QHash<QPair<QString, QString>, Storyboard::Factory>;

Registry &registry()
{
    // Built on first use, so registering works even from another file's static initialiser.
    static Registry factories;
    return factories;
}

} // namespace

void Storyboard::registerInitialViewController(const QString &storyboard, Factory factory)
{
    registry().insert({ storyboard, QString() }, std::move(factory));
}

void Storyboard::registerViewController(const QString &storyboard, const QString &identifier, Factory factory)
{
    // The empty identifier is the initial controller's key; a registration under it would replace
    // that one.
    Q_ASSERT(!identifier.isEmpty());
    registry().insert({ storyboard, identifier }, std::move(factory));
}

void Storyboard::removeAll()
{
    registry().clear();
}

QList<std::pair<QString, QString>> Storyboard::registered()
{
    QList<std::pair<QString, QString>> screens;
    for (auto entry = registry().cbegin(); entry != registry().cend(); ++entry)
        screens.append({ entry.key().first, entry.key().second });
    // A hash has no fixed order, so the sort makes the result repeatable.
    std::sort(screens.begin(), screens.end());
    return screens;
}

bool Storyboard::hasInitialViewController() const
{
    return registry().contains({ m_name, QString() });
}

bool Storyboard::hasViewControllerWithIdentifier(const QString &identifier) const
{
    return !identifier.isEmpty() && registry().contains({ m_name, identifier });
}

ViewController *Storyboard::instantiateInitialViewController() const
{
    const auto found = registry().constFind({ m_name, QString() });
    return found == registry().constEnd() ? nullptr : (*found)();
}

ViewController *Storyboard::instantiateViewControllerWithIdentifier(const QString &identifier) const
{
    const auto found = registry().constFind({ m_name, identifier });
    return identifier.isEmpty() || found == registry().constEnd() ? nullptr : (*found)();
}

} // namespace ui
