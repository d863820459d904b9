/*
 * Defines the logging category that the list helpers warn through.
 */
#include "model/extensions/ExtensionsLogging.h"

Q_LOGGING_CATEGORY(lcModelExtensions, "tavlora.model.extensions")
