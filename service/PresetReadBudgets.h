#pragma once

#include "service/PresetReadBudget.h"

#include <map>
#include <memory>
#include <mutex>

namespace backend::installer
{
/** One preset read budget per caller (uid), shared by that caller's requests while any
        of them runs: five connections sending a costly request each at the same time get
        one budget between them, not five. A caller's next request after all of them ended
        starts a fresh one.
    */
class PresetReadBudgets
{
public:
    PresetReadBudgets() = default;

    /** The caller's budget, made when none of its requests holds one. */
    std::shared_ptr<PresetReadBudget> join (int uid);

private:
    std::mutex lock;
    std::map<int, std::weak_ptr<PresetReadBudget>> budgets;

    JUCE_DECLARE_NON_COPYABLE (PresetReadBudgets)
};
} // namespace backend::installer
