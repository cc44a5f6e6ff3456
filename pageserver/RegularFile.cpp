#include "RegularFile.h"

#include <fstream>
#include <sstream>
#include <system_error>

std::optional<std::string> readRegularFile (const std::filesystem::path& file)
{
    std::error_code error;

    if (! std::filesystem::is_regular_file (std::filesystem::symlink_status (file, error)))
        return std::nullopt;

    std::ifstream stream (file, std::ios::binary);

    if (! stream)
        return std::nullopt;

    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}
