/*
 * Defines the log category once for the files that share it.
 */
#include "platform/media/MediaLogging.h"

Q_LOGGING_CATEGORY(lcMedia, "tavlora.media")
