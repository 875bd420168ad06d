#pragma once

#include "app/routes/StartPlan.h"

#include <cstdint>

namespace tarn::app
{

struct StartFacts;

// The start's checks of a card of the driver, shared by the PCI Express
// cards' route and the Rook's: prom2, whether the card's PROM select
// reading is on PROM2, and the MISTAT value the jumper warning logs (0 when
// none was read).
StartPlan driverCardStartPlan(const StartFacts& facts, bool prom2, uint32_t mistat);

} // namespace tarn::app
