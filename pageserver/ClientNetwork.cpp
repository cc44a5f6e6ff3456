/*
 * Reduces a client address to its network by zeroing the host bits in a copy of it, then prints
 * the result with inet_ntop and adds the prefix length. An IPv4-mapped IPv6 address takes the IPv4
 * path.
 */
#include "ClientNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace
{
    std::string ipv4Network (in_addr address)
    {
        auto bytes = reinterpret_cast<unsigned char*> (&address.s_addr);
        bytes[3] = 0;
        char text[INET_ADDRSTRLEN] {};
        ::inet_ntop (AF_INET, &address, text, sizeof (text));
        return std::string (text) + "/24";
    }

    std::string ipv6Network (in6_addr address)
    {
        if (IN6_IS_ADDR_V4MAPPED (&address))
        {
            in_addr v4 {};
            // A mapped address is ::ffff:a.b.c.d, and its last four bytes are the IPv4 address,
            // already in network order.
            std::memcpy (&v4.s_addr, address.s6_addr + 12, 4);
            return ipv4Network (v4);
        }

        // Clearing bytes 8 to 15 keeps the first 64 bits, and inet_ntop prints the zero run as
        // "::", as in "2001:db8:1:2::/64".
        std::memset (address.s6_addr + 8, 0, 8);
        char text[INET6_ADDRSTRLEN] {};
        ::inet_ntop (AF_INET6, &address, text, sizeof (text));
        return std::string (text) + "/64";
    }
}

std::string ClientNetwork::of (const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ipv4Network (reinterpret_cast<const sockaddr_in&> (address).sin_addr);

    if (address.ss_family == AF_INET6)
        return ipv6Network (reinterpret_cast<const sockaddr_in6&> (address).sin6_addr);

    return {};
}

std::string ClientNetwork::ofAddress (const std::string& numericAddress)
{
    in_addr v4 {};
    in6_addr v6 {};

    if (::inet_pton (AF_INET, numericAddress.c_str(), &v4) == 1)
        return ipv4Network (v4);

    if (::inet_pton (AF_INET6, numericAddress.c_str(), &v6) == 1)
        return ipv6Network (v6);

    return {};
}

std::string ClientNetwork::addressText (const sockaddr_storage& address)
{
    // The zero-filled buffer stays empty for any other family, so the returned text is empty.
    char text[INET6_ADDRSTRLEN] {};

    if (address.ss_family == AF_INET)
        ::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in&> (address).sin_addr, text, sizeof (text));
    else if (address.ss_family == AF_INET6)
        ::inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6&> (address).sin6_addr, text, sizeof (text));

    return text;
}
