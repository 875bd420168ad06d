#pragma once

namespace tarn::app
{

// The application's own name and version: the window title, the log header
// and the download requests are built from them.
inline constexpr const char* applicationName = "TarnFirmware";
inline constexpr const char* applicationVersion = "1.0.8";
// The version as one number, (major << 16) | (minor << 8) | patch.
inline constexpr int applicationVersionNumber = (1 << 16) | (0 << 8) | 8;

} // namespace tarn::app
