/*
 * Builds hostile and heavy client traffic against a TLS page server and reduces each outcome to a
 * status code, where 0 means no connection or no answer. Each free function opens its own
 * TlsTestClient connections and writes raw HTTP/1.1 text. postInParallel and uploads run one
 * thread per connection and join them all before returning. SlowClients opens its connections in
 * the constructor, then a single trickler thread sends one byte per interval to each connection
 * until the destructor stops and joins it. Compression bombs stream the same 1 MiB block of zeros
 * through zlib or Brotli again and again.
 */
#include "LoadScenarios.h"

#include "TlsTestClient.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace LoadScenarios
{
    namespace
    {
        using Clock = std::chrono::steady_clock;
        // Timeout for connecting and for answers in every scenario except legitimateGets, which
        // takes its own.
        constexpr std::chrono::seconds ioTimeout { 30 };

        double secondsSince (Clock::time_point start)
        {
            return std::chrono::duration<double> (Clock::now() - start).count();
        }

        std::string uploadHead (const Target& target, const std::string& extraHeadLines, std::size_t length)
        {
            // extraHeadLines must end each of its lines with CRLF itself, because the CRLF that
            // closes the head follows it directly, as in "Content-Encoding: gzip\r\n".
            return "POST /api/code HTTP/1.1\r\nHost: localhost:" + std::to_string (target.port) + "\r\n"
                 + "Origin: " + target.origin + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 + "Content-Length: " + std::to_string (length) + "\r\n" + extraHeadLines + "\r\n";
        }

        /** Sends the request and reads the answer; a server that stops reading early may
            still have answered, so the answer is read even when sending failed. */
        int sendAndRead (TlsTestClient& client, const std::string& request)
        {
            client.send (request);
            const auto answer = client.readAnswer();
            // A status of 0 stands for no answer being read.
            return answer ? answer->status : 0;
        }

        std::string gzipOfZeros (std::size_t inflatedBytes)
        {
            z_stream stream {};
            // A windowBits value of 15 + 16 makes zlib write a gzip header and trailer rather than
            // a zlib stream; 9 is the largest memLevel.
            deflateInit2 (&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
            // Memory stays at 1 MiB of input whatever inflatedBytes is; for example, 64 << 20
            // bytes are fed in 64 passes.
            const std::string zeros (1 << 20, '\0');
            std::string output;
            std::string chunk (1 << 16, '\0');

            // With inflatedBytes of zero the body never runs and the output is empty.
            for (std::size_t left = inflatedBytes; left > 0 || stream.avail_in > 0;)
            {
                const auto take = std::min (left, zeros.size());
                stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (zeros.data()));
                stream.avail_in = static_cast<uInt> (take);
                left -= take;

                do
                {
                    stream.next_out = reinterpret_cast<Bytef*> (chunk.data());
                    stream.avail_out = static_cast<uInt> (chunk.size());
                    // Only the last block is deflated with Z_FINISH, which flushes and writes the
                    // trailer.
                    deflate (&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
                    output.append (chunk.data(), chunk.size() - stream.avail_out);
                } while (stream.avail_out == 0);

                // Once the final block is finished the stream is complete, so another pass would
                // only call deflate on a finished stream.
                if (left == 0)
                    break;
            }

            deflateEnd (&stream);
            return output;
        }

        std::string brotliOfZeros (std::size_t inflatedBytes)
        {
            auto* encoder = BrotliEncoderCreateInstance (nullptr, nullptr, nullptr);
            BrotliEncoderSetParameter (encoder, BROTLI_PARAM_QUALITY, 5);
            BrotliEncoderSetParameter (encoder, BROTLI_PARAM_LGWIN, 24);
            const std::string zeros (1 << 20, '\0');
            std::string output;
            std::string chunk (1 << 16, '\0');
            std::size_t left = inflatedBytes;

            for (;;)
            {
                const auto take = std::min (left, zeros.size());
                std::size_t availableIn = take;
                const auto* nextIn = reinterpret_cast<const uint8_t*> (zeros.data());
                left -= take;
                // The final block is compressed with FINISH so that the encoder closes the stream.
                const auto operation = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;

                do
                {
                    std::size_t availableOut = chunk.size();
                    auto* nextOut = reinterpret_cast<uint8_t*> (chunk.data());
                    BrotliEncoderCompressStream (encoder, operation, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
                    output.append (chunk.data(), chunk.size() - availableOut);
                } while (availableIn > 0 || BrotliEncoderHasMoreOutput (encoder)
                         || (operation == BROTLI_OPERATION_FINISH && ! BrotliEncoderIsFinished (encoder)));

                if (left == 0)
                    break;
            }

            BrotliEncoderDestroyInstance (encoder);
            return output;
        }
    }

    std::string compressionBomb (const std::string& coding, std::size_t inflatedBytes)
    {
        // Any coding other than "br" gets gzip.
        return coding == "br" ? brotliOfZeros (inflatedBytes) : gzipOfZeros (inflatedBytes);
    }

    std::vector<int> postInParallel (const Target& target, const std::string& extraHeadLines,
                                     const std::string& body, int connections)
    {
        // The statuses are pre-filled with 0 so a thread that cannot connect reports 0. Each
        // thread writes only its own index, so no lock is needed.
        std::vector<int> statuses (static_cast<std::size_t> (connections), 0);
        std::vector<std::thread> threads;
        const auto request = uploadHead (target, extraHeadLines, body.size()) + body;

        for (int i = 0; i < connections; ++i)
            threads.emplace_back ([&, i] {
                TlsTestClient client (target.caFile);

                if (client.connect (target.address, target.port, ioTimeout, target.sourceAddress))
                    statuses[static_cast<std::size_t> (i)] = sendAndRead (client, request);
            });

        for (auto& thread : threads)
            thread.join();

        return statuses;
    }

    int headerFlood (const Target& target, std::size_t headerCount)
    {
        std::string request = "GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\n";

        for (std::size_t i = 0; i < headerCount; ++i)
            request += "X-Flood-" + std::to_string (i) + ": v\r\n";

        request += "\r\n";

        TlsTestClient client (target.caFile);
        return client.connect (target.address, target.port, ioTimeout, target.sourceAddress) ? sendAndRead (client, request) : 0;
    }

    int chunkedUpload (const Target& target, std::size_t bytes)
    {
        TlsTestClient client (target.caFile);

        if (! client.connect (target.address, target.port, ioTimeout, target.sourceAddress))
            return 0;

        std::string head = "POST /api/code HTTP/1.1\r\nHost: localhost\r\nOrigin: " + target.origin
                         + "\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        bool sending = client.send (head);
        // Each chunk carries 0x10000 bytes, whose hex size line is "10000". The body rounds up to
        // whole chunks: a bytes value of 100000 sends 2 chunks, which is 131072 bytes.
        const std::string chunk = "10000\r\n" + std::string (0x10000, 'a') + "\r\n";

        // Sending stops at the first failed send; the answer is still read afterwards.
        for (std::size_t sent = 0; sending && sent < bytes; sent += 0x10000)
            sending = client.send (chunk);

        // The zero-size chunk ends the body, and it is only sent when every chunk went out.
        if (sending)
            client.send ("0\r\n\r\n");

        const auto answer = client.readAnswer();
        return answer ? answer->status : 0;
    }

    SlowClients::SlowClients (const Target& target, int count, SlowStage stage, std::chrono::milliseconds byteInterval,
                              const std::function<std::string (int)>& sourceFor)
        : interval (byteInterval),
          hello (TlsTestClient::clientHello())
    {
        // In the head stage the X-Slow value is left open, so the trickled bytes extend that
        // header. In the other stages the head announces a 1 MiB body that only arrives byte by
        // byte.
        const std::string headStart = stage == SlowStage::head ? "GET /host-ui/app.js HTTP/1.1\r\nHost: localhost\r\nX-Slow: "
                                                               : uploadHead (target, {}, 1 << 20);

        for (int i = 0; i < count; ++i)
        {
            const auto source = sourceFor != nullptr ? sourceFor (i) : target.sourceAddress;

            // The handshake stage uses bare TCP sockets that trickle the ClientHello bytes, with
            // no TLS client.
            if (stage == SlowStage::handshake)
            {
                const int socket = TlsTestClient::connectTcp (target.address, target.port, ioTimeout, source);

                if (socket >= 0)
                    sockets.push_back (socket);
            }
            else
            {
                auto client = std::make_unique<TlsTestClient> (target.caFile);

                // Only connections that both connected and sent their head are kept.
                if (client->connect (target.address, target.port, ioTimeout, source) && client->send (headStart))
                    tls.push_back (std::move (client));
            }
        }

        // The count is taken before trickling starts; trickle later drops failed connections
        // without changing it.
        connectedCount = static_cast<int> (sockets.size() + tls.size());
        // The thread starts last because the constructor fills sockets and tls without taking the
        // lock.
        trickler = std::thread ([this] { trickle(); });
    }

    SlowClients::~SlowClients()
    {
        {
            // stopping is set under the lock so that the wait_for predicate in trickle sees it.
            // The notify then wakes the thread at once rather than after the interval.
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        stopRequested.notify_all();
        // The thread is joined before the sockets are closed, so trickle never sends on a closing
        // descriptor. Sockets that trickle already closed hold -1 and are skipped.
        trickler.join();

        for (int socket : sockets)
            if (socket >= 0)
                ::close (socket);
    }

    void SlowClients::trickle()
    {
        // The lock is held except while waiting. wait_for returns true once stopping is set, which
        // ends the loop.
        std::unique_lock<std::mutex> guard (lock);

        while (! stopRequested.wait_for (guard, interval, [this] { return stopping; }))
        {
            // helloSent counts rounds, and the modulo cycles through the hello. Every socket gets
            // the same byte in a round; with a 300-byte hello, round 301 sends byte 0 again.
            const char next = hello[helloSent++ % hello.size()];

            for (auto& socket : sockets)
            {
                // MSG_DONTWAIT turns a full send buffer into a failure instead of blocking every
                // connection. MSG_NOSIGNAL avoids SIGPIPE from a closed peer.
                if (socket >= 0 && ::send (socket, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                {
                    ::close (socket);
                    socket = -1;
                }
            }

            // In the head and body stages each round sends one "a"; a client whose send fails is
            // released.
            for (auto& client : tls)
                if (client != nullptr && ! client->send ("a"))
                    client.reset();
        }
    }

    int SlowClients::open() const
    {
        std::vector<pollfd> descriptors;

        for (int socket : sockets)
            descriptors.push_back ({ socket, POLLRDHUP, 0 });

        for (const auto& client : tls)
            descriptors.push_back ({ client != nullptr ? client->descriptor() : -1, POLLRDHUP, 0 });

        ::poll (descriptors.data(), descriptors.size(), 0);
        // poll with a zero timeout does not wait. POLLERR, POLLHUP and POLLNVAL are reported even
        // though only POLLRDHUP is asked for, so any reported event counts as closed. Entries of
        // -1 are connections already dropped and are not counted.
        return static_cast<int> (std::count_if (descriptors.begin(), descriptors.end(), [] (const pollfd& d) { return d.fd >= 0 && d.revents == 0; }));
    }

    std::vector<double> legitimateGets (const Target& target, int count, std::chrono::milliseconds timeout,
                                        const std::string& path)
    {
        std::vector<double> latencies;

        for (int i = 0; i < count; ++i)
        {
            const auto start = Clock::now();
            TlsTestClient client (target.caFile);
            std::optional<TlsTestClient::Answer> answer;

            // Each GET gets a single try, with no retry.
            if (client.connect (target.address, target.port, timeout, target.sourceAddress)
                && client.send ("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
                answer = client.readAnswer();

            const auto took = secondsSince (start);
            // The result is -1 when there is no answer, when the status is not 200, or when the
            // GET took longer than the timeout. For example, with a timeout of 5000 ms, 5.2 s
            // gives -1.
            latencies.push_back (answer && answer->status == 200 && took <= timeout.count() / 1000.0 ? took : -1.0);
        }

        return latencies;
    }

    double percentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0;

        std::sort (values.begin(), values.end());
        // The index is rounded to the nearest rank. For 5 values, a fraction of 0.9 gives 4.1, so
        // index 4 (the largest value), and 0.5 gives 2.5, so index 2. The min keeps fractions
        // above 1 within range.
        const auto index = static_cast<std::size_t> (fraction * static_cast<double> (values.size() - 1) + 0.5);
        return values[std::min (index, values.size() - 1)];
    }

    double cpuSecondsOf (pid_t process)
    {
        clockid_t clock {};
        timespec used {};

        // The result is -1 when the process's CPU clock cannot be obtained or read.
        if (::clock_getcpuclockid (process, &clock) != 0 || ::clock_gettime (clock, &used) != 0)
            return -1;

        // For example, 2 s and 500000000 ns give 2.5.
        return static_cast<double> (used.tv_sec) + static_cast<double> (used.tv_nsec) / 1e9;
    }

    UploadFigures uploads (const Target& target, int clients, int perClient, std::size_t bodyBytes,
                           std::chrono::milliseconds timeLimit)
    {
        UploadFigures figures;
        std::mutex lock;
        const auto start = Clock::now();
        // The deadline is checked only before an upload starts, so an upload in flight may run
        // past it.
        const auto deadline = start + timeLimit;
        std::vector<std::thread> threads;

        for (int c = 0; c < clients; ++c)
            threads.emplace_back ([&, c] {
                // Each client's body uses its own letter; client 27 uses 'b'.
                const std::string body (bodyBytes, static_cast<char> ('a' + c % 26));
                const auto request = uploadHead (target, {}, body.size()) + body;
                TlsTestClient client (target.caFile);
                bool connected = false;

                for (int i = 0; i < perClient && Clock::now() < deadline; ++i)
                {
                    const auto sent = Clock::now();
                    // The kept-alive connection is tried first only when the previous upload was
                    // answered.
                    int status = connected ? sendAndRead (client, request) : 0;

                    // A kept-alive connection may have been closed by the server meanwhile.
                    if (status == 0 && client.connect (target.address, target.port, ioTimeout, target.sourceAddress))
                        status = sendAndRead (client, request);

                    const auto took = secondsSince (sent);
                    // A status of 0 means even the fresh connection got no answer, so the next
                    // round connects anew.
                    connected = status != 0;

                    // The figures are shared by all threads, so each update takes the lock. The
                    // recorded latency includes any reconnect.
                    const std::lock_guard<std::mutex> guard (lock);

                    if (status == 201)
                    {
                        ++figures.stored;
                        figures.latencies.push_back (took);
                    }
                    else if (status != 0)
                        ++figures.refused;
                    else
                        ++figures.failed;
                }
            });

        for (auto& thread : threads)
            thread.join();

        // This is wall time for the whole run, and uploadsPerSecond divides by it.
        figures.seconds = secondsSince (start);
        return figures;
    }

    std::uint64_t bytesBelow (const std::filesystem::path& folder)
    {
        std::uint64_t total = 0;
        std::error_code error;

        // The error_code overloads keep failures from throwing. A folder that cannot be opened
        // leaves the iterator at its end, so the total is 0.
        for (const auto& entry : std::filesystem::recursive_directory_iterator (folder, error))
            if (entry.is_regular_file (error))
                total += entry.file_size (error);

        return total;
    }
}
