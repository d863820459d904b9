#pragma once

#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

struct RZMainMenuItem {
    QString title;
    // Choosing the item makes this the drawer's centre.
    QPointer<ui::ViewController> controller;
    // A menu action, called when the item is chosen.
    QString selector;
    // Opened by the desktop when the item is chosen.
    QUrl url;
    QString iconBaseName;
    // False keeps a selector or address item selected after it was chosen.
    bool deselect = true;
    // A greyed-out item (Undo with nothing to take back) cannot be chosen.
    bool enabled = true;
};

struct RZMainMenuSection {
    // Empty for the first section.
    QString title;
    QList<RZMainMenuItem> items;
};

// What the menu offers, given the screens the program has and the service settings. An item
// whose screen or address is missing is left out, and so is a section left empty.
struct RZMainMenuSources {
    ui::ViewController *library = nullptr;
    // The main window's undo and redo, titled after what they take back, and its import of a
    // file; left out while the window has none.
    bool hasEditActions = false;
    QString undoTitle;
    bool canUndo = false;
    QString redoTitle;
    bool canRedo = false;
    ui::ViewController *studySettings = nullptr;
    ui::ViewController *cloudSync = nullptr;
    ui::ViewController *sendAndReceive = nullptr;
    bool hasHelpPages = false;
    QUrl helpDesk;
    QUrl frequentlyAskedQuestions;
    bool canMailSupport = false;
    ui::ViewController *contributions = nullptr;
    ui::ViewController *componentLicenses = nullptr;
};

QList<RZMainMenuSection> RZMainMenuModel(const RZMainMenuSources &sources);

// What a tap on a row does, decided from the menu alone.
class RZMainMenuSelection
{
public:
    // Before row `tapped` is selected while `selected` rows are: whether the selected rows are
    // deselected first.
    static bool deselectsCurrentRows(const RZMainMenuItem &tapped, const ui::ViewController *currentCentre);
};
