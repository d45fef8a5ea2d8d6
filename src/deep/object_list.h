// The list of objects the deep pass takes out (DeepResult::objects): each object the walk
// examines, container or not, with its kind, size and SHA-256, up to Limits::max_objects; the
// rest are counted. Digesting costs one pass over the bytes held, which the budgets bound.
#pragma once

#include <cstdint>
#include <span>

#include "deep/context.h"
#include "deep/walk.h"

namespace kestrel::deep {

// Lists the object at `place` whose bytes held are `held` (`whole`: all of it), and hands it to
// the hooks (Hooks::on_object, Hooks::check_object).
void ListObject(Context& context, const Place& place, std::span<const std::uint8_t> held,
                bool whole);

// Adds the findings of a hook's check.
void AddChecked(Context& context, std::vector<detect::DetectionDetail> findings);

}  // namespace kestrel::deep
