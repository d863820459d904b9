#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <utility>

namespace ui
{

class ViewController;

// A named set of screen factories: the initial controller and controllers by identifier.
// Each screen family registers its own at start-up; asking for a screen nobody registered
// answers null, which callers take as "not built into this program".
class Storyboard
{
public:
    using Factory = std::function<ViewController *()>;

    static Storyboard named(const QString &name) { return Storyboard(name); }

    static void registerInitialViewController(const QString &storyboard, Factory factory);
    static void registerViewController(const QString &storyboard, const QString &identifier, Factory factory);
    // Forgets every registration (tests start from an empty registry).
    static void removeAll();
    // Every registered screen as a storyboard's name and the identifier, empty for the initial
    // controller, sorted; for tests that go through every screen.
    static QList<std::pair<QString, QString>> registered();

    const QString &name() const { return m_name; }
    bool hasInitialViewController() const;
    bool hasViewControllerWithIdentifier(const QString &identifier) const;
    // A new controller, owned by the caller; null when none is registered.
    ViewController *instantiateInitialViewController() const;
    ViewController *instantiateViewControllerWithIdentifier(const QString &identifier) const;

private:
    explicit Storyboard(QString name)
        : m_name(std::move(name))
    {
    }

    QString m_name;
};

} // namespace ui
