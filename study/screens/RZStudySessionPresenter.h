#pragma once

#include "platform/ui/ViewController.h"

#include <QList>
#include <functional>

class RZCase;
class RZLibrary;
class RZNote;

// The session screen as the study choosers use it: it builds a new session of a kind and
// presents itself. The choosers reach the one shared screen through shared(), which the
// study screens' registration points at it.
class RZStudySessionPresenter
{
public:
    using BeginCompletion = std::function<void(bool hasSlides)>;
    using BeginProgress = std::function<void(float fraction)>;
    using Provider = std::function<RZStudySessionPresenter *()>;

    virtual ~RZStudySessionPresenter() = default;

    virtual void setLibrary(RZLibrary *library) = 0;
    // Builds a new session of that kind (RZStandardSlideshowKind, or the custom kind to keep
    // the current settings) from the cases or notes. The build starts on the next turn of the
    // event loop and goes on in slices over the turns after it, so that an overlay the caller
    // shows is drawn first and the window paints meanwhile; `progress` hears the share done
    // after each slice, and the completion whether the session has anything to show.
    virtual void beginNewStandardSlideshow(int kind, const QList<RZCase *> &cases, const QList<RZNote *> &notes,
        BeginCompletion completion, BeginProgress progress)
        = 0;
    // Stops a build begun and not finished: the session stays as it was, and the completion is
    // not called.
    virtual void cancelNewStandardSlideshow() = 0;
    virtual void presentModallyFromController(
        ui::ViewController *controller, ui::ViewController::Completion completion = {})
        = 0;

    // Null while no provider is installed.
    static RZStudySessionPresenter *shared();
    // An empty provider: none.
    static void setSharedProvider(Provider provider);
};
