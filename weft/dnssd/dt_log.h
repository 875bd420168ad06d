#pragma once

// Log lines of the DNS-SD users carry names, types and hosts from the
// network: control characters in them are written as \xNN, so that no
// advertisement can break or forge a line of the library's log.

#include "weft/aud_log.h"

void dt_log_printf(aud_log_t* log, aud_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
