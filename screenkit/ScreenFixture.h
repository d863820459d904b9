#pragma once

#include "platform/ui/ScreenTestWindow.h"
#include "store/cases/BrowseTestSupport.h"

#include <memory>

// The test of a screen of any family: a loaded library with a cases controller, shared as the
// screens hold it, and a window holding a navigation stack. `Library` is the library the test
// starts from: BrowseFixture's empty one, or one that fills it, such as NotesFixture.
template <class Library = BrowseFixture> struct ScreenFixture : Library, ui::ScreenTestWindow {
    // The screens share the fixture's controller; they go before it does.
    std::shared_ptr<RZCasesController> shared { this->controller.get(), [](RZCasesController *) {} };

    explicit ScreenFixture(Shown shown = Shown::Now, ui::ViewController *rootScreen = nullptr)
        : ui::ScreenTestWindow(shown, rootScreen)
    {
    }
};
