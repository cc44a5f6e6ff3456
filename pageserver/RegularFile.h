#pragma once

#include <filesystem>
#include <optional>
#include <string>

/** The whole content of a regular file; nothing for anything else. Symbolic links are refused,
    so that nothing is ever read through one. */
std::optional<std::string> readRegularFile (const std::filesystem::path& file);
