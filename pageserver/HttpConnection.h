#pragma once

#include "BodyBudget.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpsServer.h"
#include "TlsConnection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

/**
    One client connection's HTTP/1.1 exchange, driven by the server's event loop: the TLS
    handshake, then request after request (head, body, the handler's answer, writing it), each
    step only as far as the socket allows, so that a connection never holds a thread while its
    peer is slow.

    After every call the loop asks what the connection now waits for (readable, writable,
    the handler's answer, or nothing more: it is done), until when, and whether it is only
    waiting (and may give way to a newcomer, see ConnectionLimiter).
*/
class HttpConnection
{
public:
    using Clock = std::chrono::steady_clock;

    struct Shared
    {
        const HttpsServer::Limits& limits;
        const std::vector<std::pair<std::string, std::string>>& defaultHeaders;
        const HttpsServer::Logger& logger;
        BodyBudget& bodyBudget;
    };

    HttpConnection (const Shared& shared, SSL_CTX* context, int socket, std::string remoteAddress, std::string network);
    ~HttpConnection();

    /** The socket became ready (or the connection is new): go on as far as possible. */
    void proceed();

    /** The handler's answer to the request that takeRequest() handed out. */
    void answer (HttpResponse response);

    /** The request whose body is complete, to be handed to the handler; once. */
    std::optional<HttpRequest> takeRequest();

    /** The deadline of what it waits for passed: it ends. */
    void expire();

    bool isDone() const { return stage == Stage::done; }
    bool wantsRead() const { return waitingFor == TlsConnection::Status::wantRead; }
    bool wantsWrite() const { return waitingFor == TlsConnection::Status::wantWrite; }
    bool isWaitingOnly() const;
    std::optional<Clock::time_point> deadline() const;

    /** Counts the stages entered: it changes whenever the connection got somewhere. */
    std::uint64_t stagesEntered() const { return stages; }

    int descriptor() const { return tls.descriptor(); }
    const std::string& network() const { return clientNetwork; }

private:
    enum class Stage
    {
        handshake,
        idle,      // between requests: nothing of the next one has come yet
        head,      // part of a request head has come
        body,      // the head was accepted; its body is being read
        handling,  // the handler works on the request
        writing,   // the answer is being written
        lingering, // after a refusal: the peer's remaining input is dropped before closing
        done
    };

    void enter (Stage next, std::chrono::milliseconds timeout);
    void readHead();
    void readBody();
    void refuse (HttpRequest request, HttpResponse response);
    void startAnswer (HttpRequest request, HttpResponse response, bool keepAlive);
    void writeAnswer();
    void finishAnswer();
    void linger();
    void releaseBody();

    const Shared& shared;
    TlsConnection tls;
    const std::string remoteAddress;
    const std::string clientNetwork;

    Stage stage = Stage::handshake;
    TlsConnection::Status waitingFor = TlsConnection::Status::wantRead;
    Clock::time_point stageDeadline;
    std::uint64_t stages = 0;

    std::string input;
    HttpRequest request;
    std::size_t bodyLength = 0;
    std::size_t bodyBytesTaken = 0;
    bool expectsContinue = false;
    std::optional<HttpRequest> readyRequest;

    std::string interim; // "100 Continue", while it goes out
    std::size_t interimWritten = 0;

    HttpResponse response;
    std::string responseHead;
    std::size_t written = 0;
    bool withBody = true;
    bool keepAlive = true;

    HttpConnection (const HttpConnection&) = delete;
    HttpConnection& operator= (const HttpConnection&) = delete;
};
