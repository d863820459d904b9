/*
 * Turns a scheduler held in a shared pointer into archive bytes and such bytes back into a
 * scheduler, with an invalid QVariant standing for no scheduler in both directions. It is looked
 * up by name, so registration has to come before the first lookup.
 */
#include "model/RZStudySchedulerValueTransformer.h"

#include "model/ModelLogging.h"
#include "model/RZManualCase.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/foundation/KeyedArchive.h"

#include <QDebug>
#include <memory>

QString RZStudySchedulerValueTransformer::transformerName()
{
    return QStringLiteral("RZStudySchedulerValueTransformer");
}

bool RZStudySchedulerValueTransformer::registerTransformer()
{
    // A function-local static is initialized once even when first calls race, so repeated calls
    // keep the first instance.
    static const bool registered = [] {
        ns::ValueTransformer::setValueTransformer(
            std::make_shared<RZStudySchedulerValueTransformer>(), transformerName());
        return true;
    }();
    return registered;
}

QVariant RZStudySchedulerValueTransformer::transformedValue(const QVariant &value) const
{
    const auto scheduler = value.value<std::shared_ptr<RZStudyScheduler>>();
    if (!scheduler)
        return {};
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(*scheduler, &error);
    if (data.isEmpty()) {
        qCWarning(lcModel).noquote() << "Cannot archive a study scheduler of class" << scheduler->className() << ":"
                                     << error.debugDescription();
        return {};
    }
    return data;
}

QVariant RZStudySchedulerValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    std::shared_ptr<RZStudyScheduler> scheduler = RZStudyScheduler::unarchivedStudyScheduler(value.toByteArray());
    // A null shared pointer wrapped in a QVariant would still count as valid, hence the explicit
    // invalid value.
    return scheduler ? QVariant::fromValue(scheduler) : QVariant();
}
