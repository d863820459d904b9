/*
 * Defines the lcStore logging category in a single source file, as a second definition would fail
 * to link.
 */
#include "store/StoreLogging.h"

Q_LOGGING_CATEGORY(lcStore, "tavlora.store")
