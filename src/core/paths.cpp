#include "core/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace orlune {
namespace {

namespace fs = std::filesystem;

// An unset and an empty variable mean the same: not configured.
std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

} // namespace

fs::path home_dir() {
#ifdef _WIN32
    if (auto p = env_path("USERPROFILE")) return *p;
#endif
    if (auto p = env_path("HOME")) return *p;
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

fs::path data_dir() {
    if (auto p = env_path("ORLUNE_HOME")) return *p;
#if defined(_WIN32)
    if (auto p = env_path("APPDATA")) return *p / "Orlune";
    return home_dir() / "Orlune";
#elif defined(__APPLE__)
    return home_dir() / "Library" / "Application Support" / "Orlune";
#else
    if (auto p = env_path("XDG_DATA_HOME")) return *p / "Orlune";
    return home_dir() / ".local" / "share" / "Orlune";
#endif
}

// Deliberately independent of ORLUNE_HOME and XDG_DATA_HOME: the log always sits in the
// same per-user place, where a user asked for it will find it.
fs::path default_log_dir() {
#if defined(_WIN32)
    if (auto p = env_path("APPDATA")) return *p / "Orlune" / "logs";
    return home_dir() / "Orlune" / "logs";
#elif defined(__APPLE__)
    return home_dir() / "Library" / "Logs" / "Orlune";
#else
    return home_dir() / ".local" / "share" / "Orlune" / "logs";
#endif
}

bool ensure_dir(const fs::path& dir) noexcept {
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return false;
        return fs::is_directory(dir, ec);
    } catch (...) {
        return false;
    }
}

} // namespace orlune
