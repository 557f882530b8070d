#include "service/PresetReadBudgets.h"

namespace backend::installer
{
std::shared_ptr<PresetReadBudget> PresetReadBudgets::join (int uid)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Budgets no request holds any more are dropped as others are joined.
    for (auto it = budgets.begin(); it != budgets.end();)
        it = it->second.expired() ? budgets.erase (it) : std::next (it);

    auto& slot = budgets[uid];
    auto budget = slot.lock();

    if (budget == nullptr)
    {
        budget = std::make_shared<PresetReadBudget>();
        slot = budget;
    }

    return budget;
}
} // namespace backend::installer
