/*
 * Keeps one list of program-wide actions and puts them on the program's windows. A newly added
 * action goes at once to the top-level widgets that exist, and an event filter on the application
 * hands the whole list to a window when it is shown, so actions and windows may come in either
 * order. Both paths end in giveActionsTo, which decides what is left out.
 */
#include "platform/ui/ProgramWideKeys.h"

#include "platform/ui/LivePointers.h"
#include "platform/ui/WindowChain.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ui
{

namespace
{

class ProgramWideActions final : public QObject
{
public:
    static ProgramWideActions &shared()
    {
        // A guarded pointer, since the object is a child of qApp and is deleted with it; a later
        // application then gets a new one with its own filter.
        static QPointer<ProgramWideActions> actions;
        if (!actions) {
            actions = new ProgramWideActions(qApp);
            qApp->installEventFilter(actions);
        }
        return *actions;
    }

    void add(QAction *action)
    {
        // Whichever window has the keys: an alert blocks the window it stands over, so an action
        // bound to a window works only while that window is not blocked.
        action->setShortcutContext(Qt::ApplicationShortcut);
        m_actions.removeAll(nullptr);
        m_actions.append(action);
        for (QWidget *window : QApplication::topLevelWidgets())
            giveActionsTo(window);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            giveActionsTo(static_cast<QWidget *>(watched));
        return false;
    }

private:
    using QObject::QObject;

    void giveActionsTo(QWidget *window) const
    {
        if (!window->isWindow() || window->windowType() == Qt::Popup || passesTheKeysBy(window))
            return;
        for (QAction *action : livePointers(m_actions)) {
            // A window comes here again each time it is shown.
            if (!window->actions().contains(action))
                window->addAction(action);
        }
    }

    QList<QPointer<QAction>> m_actions;
};

} // namespace

void addProgramWideAction(QAction *action)
{
    ProgramWideActions::shared().add(action);
}

} // namespace ui
