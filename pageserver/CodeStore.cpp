#include "CodeStore.h"

#include "RegularFile.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace fs = std::filesystem;

namespace
{
    constexpr std::size_t idLength = 32;

    std::optional<std::string> randomId()
    {
        std::array<unsigned char, idLength / 2> bytes {};

        if (RAND_bytes (bytes.data(), static_cast<int> (bytes.size())) != 1)
            return std::nullopt;

        static constexpr char digits[] = "0123456789abcdef";
        std::string id;

        for (auto byte : bytes)
        {
            id += digits[byte >> 4];
            id += digits[byte & 0x0f];
        }

        return id;
    }

    /** Writes the file under a temporary name first, so that a reader never sees half of it;
        neither name may exist already. */
    bool writeNewFile (const fs::path& file, const std::string& contents)
    {
        auto partial = file;
        partial += ".part";

        std::FILE* stream = std::fopen (partial.c_str(), "wbx");

        if (stream == nullptr)
            return false;

        const bool written = std::fwrite (contents.data(), 1, contents.size(), stream) == contents.size();
        const bool closed = std::fclose (stream) == 0;
        std::error_code error;

        if (written && closed && ! fs::exists (file, error))
        {
            fs::rename (partial, file, error);

            if (! error)
                return true;
        }

        fs::remove (partial, error);
        return false;
    }
}

CodeStore::CodeStore (fs::path folderToUse, Limits limitsToUse)
    : folder (std::move (folderToUse)),
      limits (limitsToUse)
{
    std::error_code error;
    fs::create_directories (folder, error);
    loadExisting();
}

bool CodeStore::isCodeId (const std::string& text)
{
    return text.size() == idLength
        && std::all_of (text.begin(), text.end(), [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path CodeStore::fileFor (const std::string& id) const
{
    return folder / (id + extension);
}

void CodeStore::loadExisting()
{
    std::error_code error;

    for (const auto& entry : fs::directory_iterator (folder, error))
    {
        const auto& file = entry.path();

        // What a run that ended mid-write left behind.
        if (file.extension() == ".part")
        {
            fs::remove (file, error);
            continue;
        }

        const auto id = file.stem().string();

        if (file.extension() != extension || ! isCodeId (id) || ! entry.is_regular_file (error) || entry.is_symlink (error))
            continue;

        const auto bytes = entry.file_size (error);
        const auto written = entry.last_write_time (error);

        if (! error)
            entries.push_back ({ written, id, bytes });
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.written < b.written; });

    for (const auto& entry : entries)
        totalBytes += entry.bytes;
}

bool CodeStore::makeRoomFor (std::uint64_t bytes)
{
    if (bytes > limits.maxBytes || limits.maxCodes == 0)
        return false;

    const auto oldEnough = fs::file_time_type::clock::now() - limits.minimumAge;

    while (entries.size() + 1 > limits.maxCodes || totalBytes + bytes > limits.maxBytes)
    {
        if (entries.empty() || entries.front().written > oldEnough)
            return false;

        std::error_code error;
        fs::remove (fileFor (entries.front().id), error);
        totalBytes -= entries.front().bytes;
        entries.pop_front();
    }

    return true;
}

CodeStore::Result CodeStore::store (const std::string& code)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! makeRoomFor (code.size()))
        return { Outcome::full, {} };

    std::error_code error;
    fs::create_directories (folder, error);
    const auto id = randomId();

    if (! id || ! writeNewFile (fileFor (*id), code))
        return { Outcome::failed, {} };

    entries.push_back ({ fs::file_time_type::clock::now(), *id, code.size() });
    totalBytes += code.size();
    return { Outcome::stored, *id };
}

std::optional<std::string> CodeStore::read (const std::string& id) const
{
    if (! isCodeId (id))
        return std::nullopt;

    return readRegularFile (fileFor (id));
}
