/*
 * Defines the logging category that the cloud code writes to.
 */
#include "platform/cloud/CKLogging.h"

Q_LOGGING_CATEGORY(lcCloud, "tavlora.cloud")
