#pragma once

#include "browse/BrowseTestSupport.h"
#include "model/RZNoteTemplate.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TestDriver.h"

// Takes the given idiom for the test and gives the desktop's back afterwards.
struct IdiomScope {
    explicit IdiomScope(ui::Device::Idiom idiom) { ui::Device::setUserInterfaceIdiom(idiom); }
    ~IdiomScope() { ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad); }
};

// A library with a cases controller and a window holding a navigation stack, onto which a
// test pushes the screen it drives, as the cases list does.
struct ScreenFixture : BrowseFixture {
    // Owned by the navigation controller.
    ui::ViewController *root = new ui::ViewController;
    ui::NavigationController navigation { root };
    ui::TestDriver driver { &navigation };

    template <class Screen> Screen *push(Screen *screen)
    {
        navigation.pushViewController(screen, false);
        return screen;
    }
    // Back to the screen below, as the back button does.
    void back() { navigation.popViewController(false); }
    ui::ViewController *top() const { return navigation.topViewController(); }
};

// The built-in template that names the first facet "Question" and the second "Answer".
inline RZNoteTemplate *questionAndAnswerTemplate(ns::ManagedObjectContext *context)
{
    for (RZNoteTemplate *noteTemplate : RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context)) {
        if (noteTemplate->uniqueId() == QStringLiteral("Question and Answer"))
            return noteTemplate;
    }
    return nullptr;
}

// How many of the stack's notes carry that template's layout.
inline int notesStyledAsQuestionAndAnswer(RZManualCase *stack)
{
    int styled = 0;
    for (RZNote *note : stack->notes())
        styled += note->noteFacets().first()->role() == QStringLiteral("Question") ? 1 : 0;
    return styled;
}
