/*
 * Turns a snapshot of the program's screens, actions and addresses into the sections of the main
 * menu, and decides whether a tap clears the rows selected so far. The whole menu is written down
 * as a table of candidates, each row paired with the condition for offering it; a second pass
 * keeps the rows whose condition holds and the sections that still have a row. Nothing is
 * remembered between calls, so a new undo title or a screen that has come or gone shows up when
 * the caller builds the menu again.
 */
#include "app/RZMainMenuModel.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/ViewController.h"

QList<RZMainMenuSection> RZMainMenuModel(const RZMainMenuSources &sources)
{
    auto item = [](const QString &title, const QString &icon) {
        RZMainMenuItem made;
        made.title = title;
        made.iconBaseName = icon;
        return made;
    };
    auto controllerItem = [&item](const QString &title, ui::ViewController *controller, const QString &icon) {
        RZMainMenuItem made = item(title, icon);
        made.controller = controller;
        return made;
    };
    auto selectorItem = [&item](const QString &title, const QString &selector, const QString &icon) {
        RZMainMenuItem made = item(title, icon);
        made.selector = selector;
        return made;
    };
    // Greys a row out but keeps it in its place. With edit actions present and nothing to take
    // back, Undo is still listed, whereas a false condition in the table below removes a row
    // altogether.
    auto enabledIf = [](RZMainMenuItem made, bool enabled) {
        made.enabled = enabled;
        return made;
    };
    auto urlItem = [&item](const QString &title, const QUrl &url, const QString &icon) {
        RZMainMenuItem made = item(title, icon);
        made.url = url;
        return made;
    };

    // Every row is built before its condition is looked at, so a null screen or an invalid address
    // passes through the builders and is dropped in the loop below. The order here is the order on
    // screen. The view controller treats section 0 specially, with larger text and the first
    // selection, and compares the selector strings literally, so a renamed selector must be
    // changed there too.
    const QList<std::pair<RZMainMenuSection, QList<std::pair<bool, RZMainMenuItem>>>> candidates = {
        { { QString(), {} },
            { { sources.library != nullptr,
                controllerItem(
                    RZLocalizedString("Library"), sources.library, QStringLiteral("Library-FP-Library")) } } },
        { { RZLocalizedString("EDIT"), {} },
            { { sources.hasEditActions,
                  enabledIf(selectorItem(sources.undoTitle, QStringLiteral("undo"), QStringLiteral("Library-FP-Undo")),
                      sources.canUndo) },
                { sources.hasEditActions,
                    enabledIf(
                        selectorItem(sources.redoTitle, QStringLiteral("redo"), QStringLiteral("Library-FP-Redo")),
                        sources.canRedo) },
                { sources.hasEditActions,
                    selectorItem(RZLocalizedString("Import File..."), QStringLiteral("importFile"),
                        QStringLiteral("Library-FP-Import")) } } },
        { { RZLocalizedString("STUDY"), {} },
            { { sources.studySettings != nullptr,
                controllerItem(RZLocalizedString("Study Settings"), sources.studySettings,
                    QStringLiteral("Library-FP-Slideshow")) } } },
        { { RZLocalizedString("SHARING"), {} },
            { { sources.cloudSync != nullptr,
                  controllerItem(
                      RZLocalizedString("Cloud Sync"), sources.cloudSync, QStringLiteral("Library-FP-Cloud")) },
                { sources.sendAndReceive != nullptr,
                    controllerItem(RZLocalizedString("Send and Receive"), sources.sendAndReceive,
                        QStringLiteral("Library-FP-SendReceive")) } } },
        { { RZLocalizedString("HELP"), {} },
            { { sources.hasHelpPages,
                  selectorItem(
                      RZLocalizedString("Help Pages"), QStringLiteral("showHelp"), QStringLiteral("Library-FP-Help")) },
                { sources.helpDesk.isValid(),
                    urlItem(
                        RZLocalizedString("Forums Web Page"), sources.helpDesk, QStringLiteral("Library-FP-Forums")) },
                { sources.frequentlyAskedQuestions.isValid(),
                    urlItem(RZLocalizedString("FAQs Web Page"), sources.frequentlyAskedQuestions,
                        QStringLiteral("Library-FP-FAQ")) } } },
        { { RZLocalizedString("SUPPORT"), {} },
            { { sources.canMailSupport,
                selectorItem(RZLocalizedString("Mail Help Desk"), QStringLiteral("emailSupport"),
                    QStringLiteral("Library-FP-Support")) } } },
        { { RZLocalizedString("ABOUT"), {} },
            { { sources.contributions != nullptr,
                  controllerItem(RZLocalizedString("Contributions"), sources.contributions,
                      QStringLiteral("Library-FP-Contributions")) },
                { sources.componentLicenses != nullptr,
                    controllerItem(RZLocalizedString("Component Licenses"), sources.componentLicenses,
                        QStringLiteral("Library-FP-Components")) } } },
    };

    QList<RZMainMenuSection> sections;
    for (const auto &[section, items] : candidates) {
        // The candidates are constant and their sections carry no items yet, so each section is
        // copied and filled with the rows that pass.
        RZMainMenuSection kept = section;
        for (const auto &[available, item] : items) {
            if (available)
                kept.items.append(item);
        }
        // Without this test a heading could stand over no rows. With no screen for Study Settings,
        // for instance, STUDY goes as a whole.
        if (!kept.items.isEmpty())
            sections.append(kept);
    }
    return sections;
}

// A screen is judged by the drawer's centre alone: with Library in the centre, Cloud Sync gives
// true and Library gives false. A null centre differs from every live screen, so it gives true.
bool RZMainMenuSelection::deselectsCurrentRows(const RZMainMenuItem &tapped, const ui::ViewController *currentCentre)
{
    if (tapped.controller)
        return tapped.controller != currentCentre;
    // An address has no selector and so leaves the selection alone, even with `deselect` false.
    // The rows built above keep the default `deselect`, so their actions give false here as well.
    return !tapped.selector.isEmpty() && !tapped.deselect;
}
