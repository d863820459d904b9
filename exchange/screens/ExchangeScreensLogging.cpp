/*
 * Defines the logging category under which these screens write their warnings.
 */
#include "exchange/screens/ExchangeScreensLogging.h"

Q_LOGGING_CATEGORY(lcExchangeScreens, "tavlora.exchange.screens")
