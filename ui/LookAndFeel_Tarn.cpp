#include "ui/LookAndFeel_Tarn.h"

LookAndFeel_Tarn::LookAndFeel_Tarn() = default;
LookAndFeel_Tarn::~LookAndFeel_Tarn() = default;
