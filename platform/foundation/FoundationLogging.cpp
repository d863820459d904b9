/*
 * Defines the logging category that the foundation code's warnings go to.
 */
#include "platform/foundation/FoundationLogging.h"

Q_LOGGING_CATEGORY(lcFoundation, "tavlora.foundation")
