#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/**
    The stored code texts: one file each in a folder, named by a random 32-digit hex id.

    The folder is bounded in count and bytes. To make room, the oldest texts go first, but never
    one younger than the minimum age, because the plug-in downloads a text only after the page
    has uploaded it; when only young texts are left, the upload is refused instead. Texts left by
    an earlier run count too (by their modification time), so a restart frees nothing that the
    limits would keep.

    No client network (see ClientNetwork) holds more than its share of the count and the bytes:
    beyond it, its own oldest texts make room, whatever their age, so that one network can
    neither fill the store for everyone else nor lock itself out.
*/
class CodeStore
{
public:
    struct Limits
    {
        std::size_t maxCodes = 1000;
        std::uint64_t maxBytes = 128ull * 1024 * 1024;
        std::chrono::seconds minimumAge { 3600 };
        std::size_t maxCodesPerNetwork = 125;
        std::uint64_t maxBytesPerNetwork = 16ull * 1024 * 1024;
    };

    enum class Outcome
    {
        stored,
        full,
        failed
    };

    struct Result
    {
        Outcome outcome;
        std::string id; // when stored
    };

    CodeStore (std::filesystem::path folder, Limits limits);

    /** Stores the text that a client of the network uploaded. */
    Result store (const std::string& code, const std::string& network);

    /** The text stored under the id, if any. */
    std::optional<std::string> read (const std::string& id) const;

    static bool isCodeId (const std::string& text);

    static constexpr const char* extension = ".csd";

private:
    struct Entry
    {
        std::filesystem::file_time_type written;
        std::string id;
        std::uint64_t bytes;
        std::string network; // empty for texts left by an earlier run
    };

    struct Usage
    {
        std::size_t codes = 0;
        std::uint64_t bytes = 0;
    };

    void loadExisting();

    /** The entries to remove so that the text fits, its network's own oldest first; nothing
        when it cannot fit. */
    std::optional<std::vector<std::size_t>> roomFor (std::uint64_t bytes, const std::string& network) const;
    void removeEntries (std::vector<std::size_t> indices);
    std::filesystem::path fileFor (const std::string& id) const;

    const std::filesystem::path folder;
    const Limits limits;

    std::mutex lock;
    std::deque<Entry> entries; // oldest first
    std::uint64_t totalBytes = 0;
    std::unordered_map<std::string, Usage> usage; // per network

    CodeStore (const CodeStore&) = delete;
    CodeStore& operator= (const CodeStore&) = delete;
};
