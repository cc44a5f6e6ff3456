/*
 * Keeps code texts as files in one folder, plus an oldest-first list of them with byte and count
 * totals in all and per network. The constructor rebuilds the list from the folder. store asks
 * roomFor which entries must go, removes them, and writes the text under a fresh random id, all
 * under one mutex. read only checks the id's form and reads the file.
 */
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
        // Sixteen random bytes give the 32 hex digits of an id, high nibble first, so the byte
        // 0xa7 becomes "a7".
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

        // The "x" mode makes fopen fail when the partial file already exists, so two writes never
        // share one.
        std::FILE* stream = std::fopen (partial.c_str(), "wbx");

        if (stream == nullptr)
            return false;

        const bool written = std::fwrite (contents.data(), 1, contents.size(), stream) == contents.size();
        const bool closed = std::fclose (stream) == 0;
        std::error_code error;

        // rename would replace an existing file, so the target is checked first. In every failing
        // case the partial file is removed.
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
    // An id must be exactly 32 lowercase hex digits, so no slash or dot can reach fileFor through
    // it.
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

        // Only regular, non-symlink files named like the store's own texts count; anything else in
        // the folder is left alone.
        if (file.extension() != extension || ! isCodeId (id) || ! entry.is_regular_file (error) || entry.is_symlink (error))
            continue;

        const auto bytes = entry.file_size (error);
        const auto written = entry.last_write_time (error);

        if (! error)
            entries.push_back ({ written, id, bytes, {} });
    }

    // Directory order is arbitrary; sorting by modification time puts the oldest first, which
    // roomFor relies on.
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.written < b.written; });

    for (const auto& entry : entries)
        totalBytes += entry.bytes;
}

std::optional<std::vector<std::size_t>> CodeStore::roomFor (std::uint64_t bytes, const std::string& network) const
{
    // A text larger than either byte limit can never fit, whatever is removed, and neither can any
    // text when a count limit is zero.
    if (bytes > limits.maxBytes || bytes > limits.maxBytesPerNetwork || limits.maxCodes == 0 || limits.maxCodesPerNetwork == 0)
        return std::nullopt;

    std::vector<std::size_t> leaving;
    const auto found = usage.find (network);
    auto own = found == usage.end() ? Usage() : found->second;
    auto codes = entries.size();
    auto total = totalBytes;

    const auto take = [&] (std::size_t index) {
        leaving.push_back (index);
        --codes;
        total -= entries[index].bytes;
    };

    // The network's own share first: its oldest texts go, young or not.
    for (std::size_t i = 0; i < entries.size() && (own.codes + 1 > limits.maxCodesPerNetwork || own.bytes + bytes > limits.maxBytesPerNetwork); ++i)
    {
        // Only this network's entries are taken here, and each one comes off the network's counts
        // as well as the store's.
        if (entries[i].network == network)
        {
            take (i);
            --own.codes;
            own.bytes -= entries[i].bytes;
        }
    }

    // Then the whole store: the oldest texts of anyone, but none younger than the minimum age.
    const auto oldEnough = fs::file_time_type::clock::now() - limits.minimumAge;

    for (std::size_t i = 0; i < entries.size() && (codes + 1 > limits.maxCodes || total + bytes > limits.maxBytes); ++i)
    {
        if (std::find (leaving.begin(), leaving.end(), i) != leaving.end())
            continue;

        // Entries run oldest first, so once one is too young, all later ones are too, and the
        // upload is refused. Example: with maxCodes 1000 and 1000 texts stored, taking one text
        // older than minimumAge leaves 999 + 1, which fits.
        if (entries[i].written > oldEnough)
            return std::nullopt;

        take (i);
    }

    // This catches the case where the loop ran out of entries before the store had room.
    if (codes + 1 > limits.maxCodes || total + bytes > limits.maxBytes)
        return std::nullopt;

    return leaving;
}

void CodeStore::removeEntries (std::vector<std::size_t> indices)
{
    // From the back, so that the indices still to come stay valid.
    std::sort (indices.rbegin(), indices.rend());

    for (const auto index : indices)
    {
        const auto& entry = entries[index];
        std::error_code error;
        fs::remove (fileFor (entry.id), error);
        totalBytes -= entry.bytes;

        if (auto found = usage.find (entry.network); found != usage.end())
        {
            found->second.bytes -= entry.bytes;

            if (--found->second.codes == 0)
                usage.erase (found);
        }

        entries.erase (entries.begin() + static_cast<std::ptrdiff_t> (index));
    }
}

CodeStore::Result CodeStore::store (const std::string& code, const std::string& network)
{
    // One lock covers the check, the removals and the write, so two uploads cannot both count on
    // the same room.
    const std::lock_guard<std::mutex> guard (lock);
    const auto leaving = roomFor (code.size(), network);

    if (! leaving)
        return { Outcome::full, {} };

    removeEntries (*leaving);

    std::error_code error;
    fs::create_directories (folder, error);
    const auto id = randomId();

    if (! id || ! writeNewFile (fileFor (*id), code))
        return { Outcome::failed, {} };

    // The new text is the newest, so appending it keeps the list oldest first.
    entries.push_back ({ fs::file_time_type::clock::now(), *id, code.size(), network });
    totalBytes += code.size();
    auto& own = usage[network];
    ++own.codes;
    own.bytes += code.size();
    return { Outcome::stored, *id };
}

std::optional<std::string> CodeStore::read (const std::string& id) const
{
    if (! isCodeId (id))
        return std::nullopt;

    return readRegularFile (fileFor (id));
}
