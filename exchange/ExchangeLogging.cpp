/*
 * Defines the logging category under which the exchange code reports its warnings.
 */
#include "exchange/ExchangeLogging.h"

Q_LOGGING_CATEGORY(lcExchange, "tavlora.exchange")
