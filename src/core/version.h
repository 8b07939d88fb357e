#pragma once
// Product name and version, shared by the application and the generator.

namespace vel {
inline constexpr const char* APP_NAME = "Velmora";
inline constexpr const char* APP_VERSION = "2026.06.04.2";
inline constexpr const char* APP_BUILD = "20260604-002";
// The product website; the update feed is its version.json.
inline constexpr const char* APP_WEBSITE = "https://velmora.app/";
} // namespace vel
