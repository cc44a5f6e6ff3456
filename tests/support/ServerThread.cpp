/*
 * Runs listen_after_bind on its own thread; construction spins until running, destruction stops
 * and joins.
 */
#include "ServerThread.h"

#include <httplib.h>

ServerThread::ServerThread (httplib::Server& serverToRun)
    : server (serverToRun),
      thread ([this] { server.listen_after_bind(); })
{
    while (! server.is_running())
        std::this_thread::yield();
}

ServerThread::~ServerThread()
{
    server.stop();
    thread.join();
}
