/*
 * Keeps one shortcut object as a direct child of each window, found again by its name. attach()
 * records a screen there, and activate() picks one by visibility and rank.
 */
#include "browse/screens/RZNewNoteKey.h"

#include <QKeySequence>
#include <QShortcut>
#include <algorithm>

RZNewNoteKey::RZNewNoteKey(QWidget *window)
    : QObject(window)
{
    setObjectName(QStringLiteral("newNoteKey"));
    auto *key = new QShortcut(QKeySequence::New, window);
    key->setObjectName(QStringLiteral("newNoteShortcut"));
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, &RZNewNoteKey::activate);
}

void RZNewNoteKey::attach(QWidget *view, Rank rank, std::function<void()> run)
{
    QWidget *window = view ? view->window() : nullptr;
    // A widget without a parent is its own window, which means it has not been placed in one yet.
    if (!window || window == view)
        return;
    auto *key = window->findChild<RZNewNoteKey *>(QStringLiteral("newNoteKey"), Qt::FindDirectChildrenOnly);
    if (!key)
        key = new RZNewNoteKey(window);
    // Dropping the view's old entry keeps one entry per view, so the newest function runs.
    std::erase_if(key->m_screens, [view](const Screen &screen) { return !screen.view || screen.view == view; });
    key->m_screens.push_back({ view, rank, std::move(run) });
}

void RZNewNoteKey::activate()
{
    std::erase_if(m_screens, [](const Screen &screen) { return !screen.view; });
    const Screen *chosen = nullptr;
    // The lower rank wins; between equals the earlier entry stays.
    for (const Screen &screen : m_screens) {
        // A view handed in here may have moved to another window since.
        if (screen.view->window() == parent() && screen.view->isVisible() && (!chosen || screen.rank < chosen->rank))
            chosen = &screen;
    }
    if (chosen) {
        // The screen may hand its view in again from what it runs.
        const std::function<void()> run = chosen->run;
        run();
    }
}
