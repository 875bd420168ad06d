#pragma once

// The Weft control library's platform base in one include.

#include "weft/aud_env.h"
#include "weft/aud_error.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_external_loop.h"
#include "weft/aud_id.h"
#include "weft/aud_interface.h"
#include "weft/aud_list.h"
#include "weft/aud_log.h"
#include "weft/aud_sockaddr.h"
#include "weft/aud_socket.h"
#include "weft/aud_time.h"
#include "weft/aud_util.h"
