#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

// Ctrl+N in a window, wherever its focus is: one shortcut for the window, which the screens
// that add notes share. Each screen hands in its view; the key runs the screen whose view is on
// screen, one that shows notes before the library list beside it. One shortcut, since two
// screens of one window each with their own would make the key ambiguous, and Qt then runs
// neither.
class RZNewNoteKey : public QObject
{
    Q_OBJECT

public:
    enum class Rank { NotesShown = 0, LibraryList = 1 };

    // Lets the key run `run` while `view` is on screen in its window; a screen hands its view
    // in again after it has moved to another window. Does nothing for a view in no window yet.
    static void attach(QWidget *view, Rank rank, std::function<void()> run);

private:
    explicit RZNewNoteKey(QWidget *window);
    void activate();

    struct Screen {
        QPointer<QWidget> view;
        Rank rank;
        std::function<void()> run;
    };
    std::vector<Screen> m_screens;
};
