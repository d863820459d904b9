#pragma once

#include "platform/ui/ScreenTestWindow.h"
#include "store/cases/BrowseTestSupport.h"

#include <memory>

// A library fixture, and the cases controller it keeps shared as the screens hold it, when
// it keeps one.
template <class Library> struct WithSharedCasesController : Library {
};
template <class Library>
requires requires(Library &library)
{
    library.controller.get();
}
struct WithSharedCasesController<Library> : Library {
    // The screens share the fixture's controller; they go before it does.
    std::shared_ptr<RZCasesController> shared { this->controller.get(), [](RZCasesController *) {} };
};

// The test of a screen of any family: a loaded library, and a window holding a navigation
// stack. `Library` is the library the test starts from: BrowseFixture's empty one with a cases
// controller, one that fills it, such as NotesFixture, or a family's own library fixture.
template <class Library = BrowseFixture>
struct ScreenFixture : WithSharedCasesController<Library>, ui::ScreenTestWindow {
    explicit ScreenFixture(Shown shown = Shown::Now, ui::ViewController *rootScreen = nullptr)
        : ui::ScreenTestWindow(shown, rootScreen)
    {
    }
};
