// The loopback ports the test servers get (tests/support/kv_ports.h): never
// from the kernel's ephemeral range, where any parallel test's outgoing
// connection can take a port before the server binds it; never the same
// for two tests at once; a closed port stays closed; and a server that
// finds its port taken by a program outside the pool moves to another.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/kv_childproc.h"
#include "support/kv_nettest.h"
#include "support/kv_testtools.h"

namespace {

using namespace kvtest;

// A socket on 127.0.0.1:port of a program outside the pool; listening or
// only bound.
Fd foreign(uint16_t port, bool listen)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (listen && ::listen(fd.get(), 4) != 0))
        fd.reset();
    return fd;
}

// A server that listens on its port argument, or ends with Python's
// "Address already in use".
ServerMaker python_server(const TempDir& dir)
{
    std::ofstream(dir / "srv.py") << "import socket, sys\n"
                                     "s = socket.socket()\n"
                                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                     "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                     "s.listen(8)\n"
                                     "while True:\n"
                                     "    s.accept()[0].close()\n";
    return [&dir](uint16_t port) {
        return std::make_unique<ChildProc>(
            "/usr/bin/python3",
            std::vector<std::string>{"-u", dir / "srv.py", std::to_string(port)}, dir / "srv.log");
    };
}

TEST(TestPorts, NoPortComesFromTheEphemeralRange)
{
    unsigned lo = 0, hi = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
    ASSERT_LT(lo, hi);
    std::vector<std::unique_ptr<PortLease>> leases;
    for (int i = 0; i < 100; ++i) {
        const uint16_t closed = closed_port();
        ASSERT_NE(closed, 0);
        EXPECT_TRUE(closed < lo || closed > hi) << closed;
        leases.push_back(std::make_unique<PortLease>());
        ASSERT_TRUE(leases.back()->ok());
        EXPECT_TRUE(leases.back()->port() < lo || leases.back()->port() > hi)
            << leases.back()->port();
    }
}

TEST(TestPorts, APortHeldIsNotHandedOutAgain)
{
    std::vector<std::unique_ptr<PortLease>> held;
    std::set<uint16_t> seen;
    for (int i = 0; i < 300; ++i) {
        held.push_back(std::make_unique<PortLease>());
        ASSERT_TRUE(held.back()->ok());
        EXPECT_TRUE(seen.insert(held.back()->port()).second) << held.back()->port();
    }
    // Another test process finds the port's lock taken.
    const std::string lock = std::string(kPortLockDir) + "/" + std::to_string(held[0]->port());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was free";
}

TEST(TestPorts, AClosedPortStaysClosed)
{
    const uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(plain_connect(port).ok());
    // A server started there later cannot take it.
    EXPECT_FALSE(foreign(port, true).ok());
    EXPECT_FALSE(PortLease::bindable(port));
    EXPECT_FALSE(plain_connect(port).ok());
}

TEST(TestPorts, AServerWhosePortIsTakenStartsOnAnother)
{
    if (find_program("/usr/bin/python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case
    {
        const char* what;
        // The other program takes the port just before the server starts
        // (the server ends, saying the address is in use); else it listens
        // there before start_server looks.
        bool in_the_gap;
        bool listens;
    } const cases[] = {
        {"listening before the start", false, true},
        {"bound in the gap before the server's bind", true, false},
        {"listening in the gap before the server's bind", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortLease lease;
        ASSERT_TRUE(lease.ok());
        const uint16_t first = lease.port();
        Fd other;
        if (!c.in_the_gap)
            other = foreign(first, c.listens);
        const ServerMaker python = python_server(dir);
        std::unique_ptr<ChildProc> proc;
        int starts = 0;
        ASSERT_TRUE(start_server(proc, lease, [&](uint16_t port) {
            if (starts++ == 0 && c.in_the_gap)
                other = foreign(port, c.listens);
            return python(port);
        })) << log_of(proc);
        ASSERT_TRUE(other.ok());
        EXPECT_NE(lease.port(), first);
        EXPECT_TRUE(proc->alive());
        EXPECT_TRUE(plain_connect(lease.port()).ok());
    }
}

} // namespace
