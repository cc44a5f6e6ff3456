#pragma once

#include <string>

#include <sys/socket.h>

/**
    The network a client address belongs to, as one party usually holds it: an IPv4 /24 or an
    IPv6 /64 ("203.0.113.0/24", "2001:db8:1:2::/64"). Whoever may use one address of such a
    network can mostly use any other (a host gets a whole /64; a local program any address of
    127.0.0.0/8), so the server's shares (connections, bodies being read, stored code, uploads
    per second) are counted per network rather than per address. An IPv4 address mapped into
    IPv6 counts as the IPv4 address it is.
*/
class ClientNetwork
{
public:
    /** The network of a socket address; empty for anything but IPv4 and IPv6. */
    static std::string of (const sockaddr_storage& address);

    /** The network of a numeric address text; empty when it is none. */
    static std::string ofAddress (const std::string& numericAddress);

    /** The address itself as text ("127.0.0.1", "::1"); empty for anything but IPv4 and IPv6. */
    static std::string addressText (const sockaddr_storage& address);
};
