#pragma once
#include <string_view>

namespace vel {
// One whole line "<local time> | <message>" appended to velmora_app.log.
// Safe from any thread; failures are ignored.
void append_app_log(std::string_view message);
} // namespace vel
