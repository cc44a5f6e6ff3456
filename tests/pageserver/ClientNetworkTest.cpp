/*
 * Checks ClientNetwork::ofAddress, which maps a client address string to the network that groups
 * it: the /24 of IPv4, the /64 of IPv6, and for an IPv4-mapped IPv6 address the /24 of its IPv4
 * part. Anything that is no address literal, including a host name, gives an empty string.
 */
#include "ClientNetwork.h"

#include <gtest/gtest.h>

namespace
{
    TEST (ClientNetwork, IsTheSlash24OfIPv4AndTheSlash64OfIPv6)
    {
        // clang-format off
        const std::vector<std::pair<const char*, const char*>> cases {
            { "127.0.0.1", "127.0.0.0/24" },
            { "127.0.0.254", "127.0.0.0/24" },
            { "127.0.1.1", "127.0.1.0/24" },
            { "203.0.113.77", "203.0.113.0/24" },
            { "::1", "::/64" },
            { "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64" },
            { "2001:db8:1:2::ffff", "2001:db8:1:2::/64" },
            { "2001:db8:1:3::1", "2001:db8:1:3::/64" },
            { "::ffff:198.51.100.9", "198.51.100.0/24" }, // an IPv4 client on an IPv6 socket
            { "localhost", "" },
            { "", "" },
        };
        // clang-format on

        for (const auto& [address, network] : cases)
            EXPECT_EQ (ClientNetwork::ofAddress (address), network) << address;
    }
}
