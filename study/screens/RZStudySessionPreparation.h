#pragma once

#include <QList>
#include <functional>

class QWidget;
class RZCase;
class RZNote;
class RZStudySessionPresenter;

// Has the session screen build a new session of that kind while "Preparing Study Session..."
// covers `host`, with the build's progress and a Cancel button; Escape in the host cancels
// too. A cancelled build leaves the old session as it was. `finished` hears whether the new
// session has anything to show; after a cancel it hears nothing.
void RZPrepareStudySession(QWidget *host, RZStudySessionPresenter *screen, int kind, const QList<RZCase *> &cases,
    const QList<RZNote *> &notes, std::function<void(bool hasSlides)> finished);
