#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/**
    Hostile and heavy traffic for the page server, shared by its tests (short runs) and the load
    tool under bench/ (long runs). Every scenario talks to a loopback address only, and is bounded
    in connections, bytes and time.
*/
namespace LoadScenarios
{
    struct Target
    {
        std::string caFile;
        int port = 0;
        std::string origin; // sent as the Origin of uploads
        std::string address = "127.0.0.1";
    };

    /** A body that inflates to inflatedBytes zero bytes: "gzip" or "br". */
    std::string compressionBomb (const std::string& coding, std::size_t inflatedBytes);

    /** POSTs the body to /api/code with the extra head lines from that many connections at
        once; the status each got (0: none). */
    std::vector<int> postInParallel (const Target& target, const std::string& extraHeadLines,
                                     const std::string& body, int connections);

    /** A GET with that many header lines; the status (0: none). */
    int headerFlood (const Target& target, std::size_t headerCount);

    /** An upload with a chunked body of that many bytes; the status (0: none). */
    int chunkedUpload (const Target& target, std::size_t bytes);

    /** While slowCount connections each send one byte of a request head per byteInterval,
        legitimate GETs are made one after another on fresh connections: the seconds each took,
        or -1 when it got no answer within legitTimeout. */
    std::vector<double> legitimateLatenciesUnderSlowConnections (const Target& target, int slowCount,
                                                                 std::chrono::milliseconds byteInterval,
                                                                 int legitimateRequests,
                                                                 std::chrono::milliseconds legitTimeout);

    struct UploadFigures
    {
        int stored = 0;
        int refused = 0; // answered with another status
        int failed = 0;  // no answer
        double seconds = 0;
        std::vector<double> latencies; // of the stored ones, seconds

        double percentile (double fraction) const;
        double uploadsPerSecond() const { return seconds > 0 ? stored / seconds : 0; }
    };

    /** clients connections post up to perClient bodies each, one after another on a kept-alive
        connection, until all are done or timeLimit has passed. */
    UploadFigures uploads (const Target& target, int clients, int perClient, std::size_t bodyBytes,
                           std::chrono::milliseconds timeLimit);

    std::uint64_t bytesBelow (const std::filesystem::path& folder);
}
