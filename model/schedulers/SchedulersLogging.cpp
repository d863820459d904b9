/*
 * Defines the schedulers' logging category, which logging rules address by its string.
 */
#include "model/schedulers/SchedulersLogging.h"

Q_LOGGING_CATEGORY(lcSchedulers, "tavlora.model.schedulers")
