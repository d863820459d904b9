#pragma once

#include <QString>
#include <functional>

class QAction;
class QObject;

namespace ui
{

// A bar button that runs `triggered`; named for tests and accessibility.
QAction *barItem(const QString &title, const QString &objectName, QObject *owner, std::function<void()> triggered);
// A toolbar item that takes up the free room between its neighbours; one per toolbar layout,
// since its widget can stand in one toolbar only.
QAction *flexibleSpace(QObject *owner);

} // namespace ui
