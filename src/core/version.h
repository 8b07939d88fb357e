#pragma once
// Product name and version, shared by the application and the generator.

namespace vel {
inline constexpr const char* APP_NAME = "Velmora";
inline constexpr const char* APP_VERSION = "2026.06.04.2";
inline constexpr const char* APP_BUILD = "20260604-002";
} // namespace vel
