#include "base/Settings.h"

bool optionCreateXml = false;
bool optionProm1 = false;
bool optionProm2 = false;
bool optionAutoUpdate = false;
uint32_t optionSerialNumber = 0;
uint32_t optionHandOverTimeoutMs = 10 * 60 * 1000;
