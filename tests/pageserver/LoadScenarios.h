#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/**
    Hostile and heavy traffic for the page server, shared by its tests (short runs) and the load
    tool under bench/ (long runs). Every scenario talks to a loopback address only, and is bounded
    in connections, bytes and time.
*/
class TlsTestClient;

namespace LoadScenarios
{
    struct Target
    {
        std::string caFile;
        int port = 0;
        std::string origin; // sent as the Origin of uploads
        std::string address = "127.0.0.1";
        std::string sourceAddress = {}; // the clients' own address (empty: the system's choice)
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

    enum class SlowStage
    {
        handshake, // the TLS handshake: a ClientHello sent one byte at a time, over plain TCP
        head,      // a request head sent one byte at a time, after the handshake
        body       // an upload that announces 1 MiB, its body sent one byte at a time
    };

    /** Connections that hold the server at one stage, each sending one byte per interval (from
        one thread of this class), until destroyed. Connection i comes from sourceFor (i) (a
        numeric local address; empty: the target's source address). */
    class SlowClients
    {
    public:
        SlowClients (const Target& target, int count, SlowStage stage, std::chrono::milliseconds byteInterval,
                     const std::function<std::string (int)>& sourceFor = {});
        ~SlowClients();

        /** How many got as far as their stage. */
        int connected() const { return connectedCount; }

        /** How many the server has not closed. */
        int open() const;

    private:
        void trickle();

        std::vector<int> sockets;                        // handshake stage
        std::vector<std::unique_ptr<TlsTestClient>> tls; // head stage
        int connectedCount = 0;
        std::chrono::milliseconds interval;
        std::string hello;
        std::size_t helloSent = 0;

        std::mutex lock;
        std::condition_variable stopRequested;
        bool stopping = false;
        std::thread trickler;
    };

    /** GETs the path on fresh connections, one after another: the
        seconds each took to its answer, or -1 when the first try got no 200 within timeout. */
    std::vector<double> legitimateGets (const Target& target, int count, std::chrono::milliseconds timeout,
                                        const std::string& path = "/host-ui/app.js");

    /** The value at the fraction (0..1) of the sorted values. */
    double percentile (std::vector<double> values, double fraction);

    /** CPU seconds that a process (all its threads, those ended too) has used so far. */
    double cpuSecondsOf (pid_t process);

    struct UploadFigures
    {
        int stored = 0;
        int refused = 0; // answered with another status
        int failed = 0;  // no answer
        double seconds = 0;
        std::vector<double> latencies; // of the stored ones, seconds

        double percentile (double fraction) const { return LoadScenarios::percentile (latencies, fraction); }
        double uploadsPerSecond() const { return seconds > 0 ? stored / seconds : 0; }
    };

    /** clients connections post up to perClient bodies each, one after another on a kept-alive
        connection, until all are done or timeLimit has passed. */
    UploadFigures uploads (const Target& target, int clients, int perClient, std::size_t bodyBytes,
                           std::chrono::milliseconds timeLimit);

    std::uint64_t bytesBelow (const std::filesystem::path& folder);
}
