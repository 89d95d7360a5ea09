// Loopback ports for the test servers and for "nobody listens here".
//
// A port the system hands out for bind(0) comes from the kernel's ephemeral
// range, which is also where every outgoing connection takes its source
// port: released and passed to a server program, it can be taken by any
// parallel test's connection before the server binds it. So the ports here
// never come from that range (read from /proc, taken from below it), and
// parallel test processes (ctest -j, several build trees at once) share them
// through a lock file per port in one folder: a port is a test's for as long
// as it holds the lock.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvtest {

// The folder of the lock files, shared by every user and build tree of the
// machine.
inline const char* kPortLockDir = "/tmp/kvtest-ports";

// The ports the tests pick from: [first, last], apart from the kernel's
// ephemeral range (net.ipv4.ip_local_port_range) and from the well-known
// and commonly used low ports.
struct PortPool
{
    uint16_t first = 0;
    uint16_t last = 0;

    static PortPool get()
    {
        unsigned lo = 32768, hi = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
        PortPool p;
        // Below the range when there is room there (Linux's default leaves
        // 1024-32767), else above it.
        if (lo >= 4096) {
            p.first = static_cast<uint16_t>(lo > 16384 + 1024 ? lo - 16384 : 1024);
            p.last = static_cast<uint16_t>(lo - 1);
        } else if (hi < 65535 - 1024) {
            p.first = static_cast<uint16_t>(hi + 1);
            p.last = 65535;
        }
        return p;
    }
    bool ok() const { return first != 0 && last > first; }
};

// A loopback port of the pool held by this object: its lock file stays
// locked until the object goes, so no other test takes it meanwhile.
// When it was taken, nothing was bound on 127.0.0.1 at that port.
class PortLease
{
public:
    PortLease() { renew(); }
    ~PortLease() { release(); }
    PortLease(const PortLease&) = delete;
    PortLease& operator=(const PortLease&) = delete;

    uint16_t port() const { return port_; }
    bool ok() const { return port_ != 0; }

    // Gives the port back and takes another one (the one held was found in
    // use by a program that does not take part in the pool).
    void renew()
    {
        const uint16_t old = port_;
        release();
        const PortPool pool = PortPool::get();
        if (!pool.ok() || !lock_dir()) {
            ADD_FAILURE() << "no loopback ports to lease: the ephemeral range leaves no room, "
                             "or "
                          << kPortLockDir << " cannot be used";
            return;
        }
        static std::mutex m;
        static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        const unsigned span = pool.last - pool.first + 1u;
        for (unsigned tries = 0; tries < span; ++tries) {
            uint16_t p;
            {
                std::lock_guard<std::mutex> g(m);
                p = static_cast<uint16_t>(pool.first + rng() % span);
            }
            if (p == old)
                continue;
            const int fd = ::open((std::string(kPortLockDir) + "/" + std::to_string(p)).c_str(),
                                  O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0)
                continue;
            // Taken by another test (or another lease of this process: a
            // second open file is locked apart).
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(p)) {
                ::close(fd);
                continue;
            }
            lock_ = fd;
            port_ = p;
            return;
        }
        ADD_FAILURE() << "every loopback port of the pool is taken";
    }

    // Holds a socket bound (not listening) on the port: a connection to it
    // is refused, and no program can bind it while the object lives.
    bool hold_closed()
    {
        if (!ok())
            return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in sa = addr(port_);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return false;
        }
        held_ = fd;
        return true;
    }
    // Lets go of the socket hold_closed() bound; the port stays leased.
    void drop_hold()
    {
        if (held_ >= 0)
            ::close(held_);
        held_ = -1;
    }

    // Nothing listens or is bound on 127.0.0.1 at `port`. SO_REUSEADDR as
    // the servers set it: the closed connections a previous server left in
    // TIME_WAIT do not keep the next from binding.
    static bool bindable(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in sa = addr(port);
        const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        return ok;
    }

private:
    static sockaddr_in addr(uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        return sa;
    }
    // Makes the shared folder, open to every user (sticky, like /tmp).
    static bool lock_dir()
    {
        static const bool made = [] {
            if (::mkdir(kPortLockDir, 01777) == 0)
                ::chmod(kPortLockDir, 01777);
            struct stat st
            {
            };
            return ::lstat(kPortLockDir, &st) == 0 && S_ISDIR(st.st_mode);
        }();
        return made;
    }
    void release()
    {
        if (held_ >= 0)
            ::close(held_);
        if (lock_ >= 0)
            ::close(lock_);
        held_ = lock_ = -1;
        port_ = 0;
    }

    uint16_t port_ = 0;
    int lock_ = -1;
    int held_ = -1;
};

// A loopback port on which nothing listens, and nothing will for the rest
// of the process (each test runs in a process of its own under ctest).
inline uint16_t closed_port()
{
    static std::mutex m;
    static std::vector<std::unique_ptr<PortLease>> kept;
    for (int tries = 0; tries < 16; ++tries) {
        auto lease = std::make_unique<PortLease>();
        if (!lease->ok())
            return 0;
        // Not bindable without SO_REUSEADDR while connections a server
        // closed there are in TIME_WAIT: take another.
        if (!lease->hold_closed())
            continue;
        const uint16_t port = lease->port();
        std::lock_guard<std::mutex> g(m);
        kept.push_back(std::move(lease));
        return port;
    }
    ADD_FAILURE() << "no closed loopback port could be held";
    return 0;
}

// A lease whose port binds without SO_REUSEADDR, as the local end of a
// connection does: a port where a server's closed connections still wait
// in TIME_WAIT passes bindable() but would refuse that bind.
inline std::unique_ptr<PortLease> local_end_lease()
{
    for (int tries = 0; tries < 16; ++tries) {
        auto lease = std::make_unique<PortLease>();
        if (!lease->ok())
            return nullptr;
        if (lease->hold_closed()) {
            lease->drop_hold();
            return lease;
        }
    }
    ADD_FAILURE() << "no loopback port free of closed connections could be leased";
    return nullptr;
}

} // namespace kvtest
