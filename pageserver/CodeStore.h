#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

/**
    The stored code texts: one file each in a folder, named by a random 32-digit hex id.

    The folder is bounded in count and bytes. To make room, the oldest texts go first, but never
    one younger than the minimum age, because the plug-in downloads a text only after the page
    has uploaded it; when only young texts are left, the upload is refused instead. Texts left by
    an earlier run count too (by their modification time), so a restart frees nothing that the
    limits would keep.
*/
class CodeStore
{
public:
    struct Limits
    {
        std::size_t maxCodes = 1000;
        std::uint64_t maxBytes = 128ull * 1024 * 1024;
        std::chrono::seconds minimumAge { 3600 };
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

    Result store (const std::string& code);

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
    };

    void loadExisting();
    bool makeRoomFor (std::uint64_t bytes);
    std::filesystem::path fileFor (const std::string& id) const;

    const std::filesystem::path folder;
    const Limits limits;

    std::mutex lock;
    std::deque<Entry> entries; // oldest first
    std::uint64_t totalBytes = 0;

    CodeStore (const CodeStore&) = delete;
    CodeStore& operator= (const CodeStore&) = delete;
};
