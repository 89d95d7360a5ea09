// What the benchmarks that run peer programs and servers share beyond the
// tests' fixtures (tests/support): sizes from the environment, loopback
// ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvbench {

// Seconds since `t` on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The positive whole number in the environment variable `name`, else def:
// CI runs the small defaults, a full measurement sets the variable.
inline uint64_t env_num(const char* name, uint64_t def)
{
    const char* v = std::getenv(name);
    const uint64_t n = v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : 0;
    return n > 0 ? n : def;
}

// Something listens on the loopback port.
inline bool port_open(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

} // namespace kvbench
