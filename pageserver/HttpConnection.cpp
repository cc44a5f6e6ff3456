/*
 * Moves one connection through handshake, head, body, handling, writing and lingering, each step
 * taking only what the nonblocking TLS socket gives. Every step either moves to the next stage or
 * records in waitingFor what the socket must become, and the loop reads that back with wantsRead,
 * wantsWrite, deadline and isDone. A finished request goes out through takeRequest and comes back
 * through answer. The body's byte count is reserved against the client network's shared budget
 * while it is read and handled, and releaseBody gives it back exactly once.
 */
#include "HttpConnection.h"

#include "HttpRequestParser.h"

namespace
{
    // Answers up to this size go out with their head in one TLS record; larger bodies are
    // written from where they lie, without copying them behind the head.
    constexpr std::size_t bodyBytesSentWithTheHead = 16 * 1024;
}

HttpConnection::HttpConnection (const Shared& sharedToUse, SSL_CTX* context, int socket, std::string remote, std::string network)
    : shared (sharedToUse),
      tls (context, socket),
      remoteAddress (std::move (remote)),
      clientNetwork (std::move (network))
{
    enter (Stage::handshake, shared.limits.requestTimeout);
}

HttpConnection::~HttpConnection()
{
    releaseBody();
}

// Each stage entered bumps the counter and gets a fresh deadline counted from now.
void HttpConnection::enter (Stage next, std::chrono::milliseconds timeout)
{
    stage = next;
    ++stages;
    stageDeadline = Clock::now() + timeout;
}

bool HttpConnection::isWaitingOnly() const
{
    return stage == Stage::handshake || stage == Stage::idle || stage == Stage::head || stage == Stage::lingering;
}

std::optional<HttpConnection::Clock::time_point> HttpConnection::deadline() const
{
    // Handling waits on the pool, not on the peer, and done waits on nothing, so neither stage has
    // a deadline.
    if (stage == Stage::handling || stage == Stage::done)
        return std::nullopt;

    return stageDeadline;
}

void HttpConnection::proceed()
{
    // Cleared first so that a stage finishing without needing the socket reports nothing to wait
    // for.
    waitingFor = TlsConnection::Status::done;

    switch (stage)
    {
        case Stage::handshake:
        {
            const auto status = tls.handshake();

            if (status == TlsConnection::Status::done)
            {
                enter (Stage::idle, shared.limits.idleTimeout);
                // Bytes of a first request may already be buffered, so reading starts at once
                // instead of waiting for readiness.
                readHead();
            }
            else if (status == TlsConnection::Status::closed)
                stage = Stage::done;
            else
                waitingFor = status;

            break;
        }
        case Stage::idle:
        case Stage::head: readHead(); break;
        case Stage::body: readBody(); break;
        case Stage::writing: writeAnswer(); break;
        case Stage::lingering: linger(); break;
        case Stage::handling:
        case Stage::done: break;
    }
}

void HttpConnection::expire()
{
    releaseBody();
    stage = Stage::done;
    waitingFor = TlsConnection::Status::done;
}

void HttpConnection::readHead()
{
    const auto maxHeaderBytes = shared.limits.maxHeaderBytes;

    for (;;)
    {
        // Blank lines before a request line are allowed, and skipped.
        while (input.rfind ("\r\n", 0) == 0)
            input.erase (0, 2);

        // The deadline for the whole request runs from its first byte.
        if (stage == Stage::idle && ! input.empty())
            enter (Stage::head, shared.limits.requestTimeout);

        const auto headEnd = input.find ("\r\n\r\n");

        // With maxHeaderBytes 8192, 8192 bytes without a blank line are refused, and so is a head
        // ending at offset 8190, whose 8194 bytes with the terminator exceed the limit.
        if ((headEnd == std::string::npos && input.size() >= maxHeaderBytes) || (headEnd != std::string::npos && headEnd + 4 > maxHeaderBytes))
        {
            refuse ({}, HttpResponse::error (431, "request head larger than " + std::to_string (maxHeaderBytes) + " bytes"));
            return;
        }

        if (headEnd != std::string::npos)
        {
            // The head is parsed without its closing blank line.
            auto head = HttpRequestParser::parse (std::string_view (input).substr (0, headEnd),
                                                  { shared.limits.maxHeaderCount, shared.limits.maxBodyBytes });
            request = std::move (head.request);
            // The addresses are set before the error check so that a refusal is logged with them.
            request.remoteAddress = remoteAddress;
            request.clientNetwork = clientNetwork;

            if (head.errorStatus != 0)
            {
                refuse (std::move (request), HttpResponse::error (head.errorStatus, head.error));
                return;
            }

            input.erase (0, headEnd + 4);

            // The body's length is reserved before any of it is read; on failure nothing is held,
            // since bodyBytesTaken is only set after this succeeds.
            if (! shared.bodyBudget.tryTake (clientNetwork, head.contentLength))
            {
                auto busy = HttpResponse::error (503, "too many uploads at once; try again");
                busy.setHeader ("Retry-After", "1");
                refuse (std::move (request), std::move (busy));
                return;
            }

            bodyLength = bodyBytesTaken = head.contentLength;

            // 100 Continue is only sent when the body has not already arrived in full.
            if (head.expectsContinue && input.size() < bodyLength)
                interim = "HTTP/1.1 100 Continue\r\n\r\n";

            stage = Stage::body; // within the request's deadline
            readBody();
            return;
        }

        // The read is capped at what the limit still allows, which is at least 1 here because a
        // head not yet complete is under maxHeaderBytes.
        const auto status = tls.read (input, maxHeaderBytes - input.size());

        if (status == TlsConnection::Status::closed)
            stage = Stage::done;

        if (status != TlsConnection::Status::done)
        {
            waitingFor = status;
            return;
        }
    }
}

void HttpConnection::readBody()
{
    // The interim answer goes out before any body byte is read, so a client that waits for it can
    // start sending.
    while (interimWritten < interim.size())
    {
        const auto status = tls.write (interim.data(), interim.size(), interimWritten);

        if (status == TlsConnection::Status::closed)
            expire();

        if (status != TlsConnection::Status::done)
        {
            waitingFor = status;
            return;
        }
    }

    while (input.size() < bodyLength)
    {
        const auto status = tls.read (input, bodyLength - input.size());

        if (status == TlsConnection::Status::closed)
            expire();

        if (status != TlsConnection::Status::done)
        {
            waitingFor = status;
            return;
        }
    }

    interim.clear();
    interimWritten = 0;
    // A copy: request stays behind for keepAlive and for the log once the answer is written.
    readyRequest = request;
    readyRequest->body = input.substr (0, bodyLength);
    // Bytes past the body are kept as the start of a pipelined next request.
    input.erase (0, bodyLength);
    stage = Stage::handling;
}

std::optional<HttpRequest> HttpConnection::takeRequest()
{
    auto taken = std::move (readyRequest);
    // A moved-from optional is still engaged, so it is reset to make a second call return nothing.
    readyRequest.reset();
    return taken;
}

void HttpConnection::answer (HttpResponse responseToSend)
{
    // An answer arriving after the connection expired or closed is dropped here.
    if (stage != Stage::handling)
        return;

    releaseBody();
    const bool keepConnection = request.keepAlive;
    startAnswer (std::move (request), std::move (responseToSend), keepConnection);
}

void HttpConnection::refuse (HttpRequest refusedRequest, HttpResponse refusal)
{
    startAnswer (std::move (refusedRequest), std::move (refusal), false);
}

void HttpConnection::startAnswer (HttpRequest answered, HttpResponse responseToSend, bool keepConnection)
{
    request = std::move (answered);
    response = std::move (responseToSend);

    // Default headers go after the handler's own headers.
    for (const auto& [name, value] : shared.defaultHeaders)
        response.headers.emplace_back (name, value);

    keepAlive = keepConnection;
    withBody = request.method != "HEAD";
    responseHead = response.serialiseHead (keepAlive);

    // A body of up to 16384 bytes is appended to the head and sent in one write; at 16385 it is
    // written separately from the response.
    if (withBody && response.body.size() <= bodyBytesSentWithTheHead)
    {
        responseHead += response.body;
        withBody = false;
    }

    written = 0;
    enter (Stage::writing, shared.limits.writeTimeout);
    writeAnswer();
}

void HttpConnection::writeAnswer()
{
    const auto& body = response.body;
    auto status = TlsConnection::Status::done;

    if (written < responseHead.size())
        status = tls.write (responseHead.data(), responseHead.size(), written);

    if (status == TlsConnection::Status::done && withBody)
    {
        // Reached only once the head is fully out, so written is at least the head's size; written
        // counts head and body bytes together.
        std::size_t bodyWritten = written - responseHead.size();
        status = tls.write (body.data(), body.size(), bodyWritten);
        written = responseHead.size() + bodyWritten;
    }

    if (status == TlsConnection::Status::wantRead || status == TlsConnection::Status::wantWrite)
    {
        waitingFor = status;
        return;
    }

    // Logged once per answer: when it is fully written, or when the peer closed before that.
    if (shared.logger != nullptr)
        shared.logger (request, response);

    // Freed here because a kept-alive connection may sit idle for long.
    response = {};
    responseHead.clear();

    if (status == TlsConnection::Status::closed)
    {
        stage = Stage::done;
        return;
    }

    if (keepAlive)
    {
        enter (Stage::idle, shared.limits.idleTimeout);
        // A pipelined request may already be in input, so it is read at once.
        readHead();
        return;
    }

    // The last answer: the peer may still be sending (the rest of a refused body, pipelined
    // requests). Closing with unread input makes TCP reset the connection, and a reset can
    // throw away the answer that the peer has not read yet; so its input is drained first.
    tls.closeSending();
    enter (Stage::lingering, shared.limits.lingerTimeout);
    linger();
}

void HttpConnection::linger()
{
    const auto status = tls.drainInput();

    // Waiting continues only while the peer may send more; any other status ends the connection.
    if (status == TlsConnection::Status::wantRead)
        waitingFor = status;
    else
        stage = Stage::done;
}

void HttpConnection::releaseBody()
{
    if (bodyBytesTaken > 0)
        shared.bodyBudget.giveBack (clientNetwork, bodyBytesTaken);

    // Zeroed so a later call, such as from the destructor after answer or expire, gives nothing
    // back twice.
    bodyBytesTaken = 0;
}
