/*
 * Defines the logging category for the Core Data code's messages.
 */
#include "platform/coredata/CoreDataLogging.h"

Q_LOGGING_CATEGORY(lcCoreData, "tavlora.coredata")
