#pragma once

/** The editor page's server: "https://", the host and, where needed, ":" and the port. Code is
    fetched from nowhere else. Set with the CMake cache variable BRINDLEWAVER_PAGE_SERVER_ORIGIN. */
inline constexpr const char* pageServerOrigin = BRINDLEWAVER_PAGE_SERVER_ORIGIN;
