#pragma once
// The raw message rows in table order; generated into message_table.cpp by
// scripts/gen_messages.py. Use messages.h to look texts up.

#include <array>

namespace vel::detail {

struct MessageRow {
    const char* key;
    const char* de;
    const char* en;
};

inline constexpr std::size_t MESSAGE_COUNT = 385;
extern const std::array<MessageRow, MESSAGE_COUNT> MESSAGE_TABLE;

} // namespace vel::detail
