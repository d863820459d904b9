/*
 * Defines the Qt logging category that the model code logs to.
 */
#include "model/ModelLogging.h"

Q_LOGGING_CATEGORY(lcModel, "tavlora.model")
