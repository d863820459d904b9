#pragma once

#include "model/RZCase.h"
#include "model/schedulers/RZStudyScheduler.h"

#include <QList>
#include <QString>
#include <memory>

class RZNote;

// A stack: the case that owns notes and schedules their study.
class RZManualCase : public RZCase
{
public:
    QString templateIdentifier() const;
    void setTemplateIdentifier(const QString &value);
    double facetViewTime() const;
    void setFacetViewTime(double value);
    int maximumNotesDue() const;
    void setMaximumNotesDue(int value);
    std::shared_ptr<RZStudyScheduler> studyScheduler() const;
    void setStudyScheduler(const std::shared_ptr<RZStudyScheduler> &value);
    QList<RZNote *> notes() const;
    void setNotes(const QList<RZNote *> &objects);
    void addNotesObject(RZNote *object);
    void removeNotesObject(RZNote *object);
};

Q_DECLARE_METATYPE(std::shared_ptr<RZStudyScheduler>)
