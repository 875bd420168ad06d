#pragma once

#include "tests/common/ScriptedBoxes.h"
#include "ui/Prompt.h"

namespace tarn::test
{

// Scripted boxes installed as the process's prompter for its lifetime, for
// code that asks through prompter().
class ScriptedPrompter final : public ScriptedBoxes
{
public:
    ScriptedPrompter() { setPrompter(this); }
    ~ScriptedPrompter() override { setPrompter(nullptr); }
};

} // namespace tarn::test
