#pragma once

#include <QDateTime>
#include <QList>

// One study event as the schedulers read it: the graded answer (or reset mark) of a prompt.
// The entity layer hands a prompt's events to a scheduler as a list of these, oldest first.
struct RZStudyEventValue {
    QDateTime date;
    bool answeredCorrectly = false;
    bool isResetEvent = false;
};

using RZStudyEventValues = QList<RZStudyEventValue>;
