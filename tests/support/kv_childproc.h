// A server program started by a test (openssl s_server, tinyproxy, danted):
// run in the foreground with its output in a log file, stopped by its
// process id when the object goes; start_server() starts one on a port of
// its own (kv_ports.h).
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/kv_nettest.h"
#include "support/kv_ports.h"

namespace kvtest {

// The full path of an executable: `name` itself when it holds a '/', else
// the first match in the usual folders and PATH; empty when none is found.
inline std::string find_program(const std::string& name)
{
    auto runnable = [](const std::string& p) {
        struct stat st
        {
        };
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos)
        return runnable(name) ? name : std::string();
    std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin";
    if (const char* path = std::getenv("PATH"))
        dirs += std::string(":") + path;
    std::stringstream ss(dirs);
    std::string d;
    while (std::getline(ss, d, ':')) {
        if (!d.empty() && runnable(d + "/" + name))
            return d + "/" + name;
    }
    return std::string();
}

class ChildProc
{
public:
    // Starts program with args; stdin from /dev/null, stdout and stderr
    // into log_file.
    ChildProc(const std::string& program, const std::vector<std::string>& args,
              const std::string& log_file)
        : log_(log_file)
    {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in >= 0)
                ::dup2(in, 0);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ChildProc() { stop(); }
    ChildProc(const ChildProc&) = delete;
    ChildProc& operator=(const ChildProc&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Still running (not reaped).
    bool alive()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // SIGTERM, then SIGKILL after two seconds; reaps the process.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    std::string log() const
    {
        std::ifstream f(log_);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Waits until something accepts connections on 127.0.0.1:port (or the
    // process has ended).
    bool wait_port(uint16_t port, int ms = kMustComeMs)
    {
        return eventually([&] { return !alive() || plain_connect(port).ok(); }, ms) && alive();
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// Whether what listens on `port` is a program other than `pid` and its
// descendants: false when one of them holds the listening socket, or when
// no holder can be seen (a server that dropped its privileges may hide its
// descriptors).
inline bool foreign_listener(pid_t pid, uint16_t port)
{
    std::set<std::string> socks;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (st == "0A" && colon != std::string::npos &&
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                socks.insert("socket:[" + inode + "]");
        }
    }
    const auto descends = [pid](pid_t p) {
        for (int depth = 0; p > 1 && depth < 64; ++depth) {
            if (p == pid)
                return true;
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            // "pid (comm) state ppid ...": comm may hold spaces.
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                return false;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            rest >> state >> p;
        }
        return false;
    };
    bool mine = false, other = false;
    // Processes come and go while this reads: plain directory calls, whose
    // errors only skip an entry.
    DIR* procs = ::opendir("/proc");
    while (procs != nullptr && !socks.empty()) {
        const dirent* p = ::readdir(procs);
        if (p == nullptr)
            break;
        const std::string name = p->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fds = "/proc/" + name + "/fd";
        DIR* d = ::opendir(fds.c_str());
        while (d != nullptr) {
            const dirent* e = ::readdir(d);
            if (e == nullptr)
                break;
            char target[64];
            const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
            if (n > 0 && socks.count(std::string(target, static_cast<size_t>(n)))) {
                (descends(static_cast<pid_t>(std::atol(name.c_str()))) ? mine : other) = true;
                break;
            }
        }
        if (d != nullptr)
            ::closedir(d);
    }
    if (procs != nullptr)
        ::closedir(procs);
    return other && !mine;
}

// The server's log says it could not bind its port, in the words of the
// servers the tests start ("Address already in use" from most, vsftpd's
// "could not bind listening IPv4 socket").
inline bool says_port_taken(const std::string& log)
{
    return log.find("in use") != std::string::npos ||
           log.find("could not bind") != std::string::npos;
}

// Makes a server program for a port: writes its config and starts it.
using ServerMaker = std::function<std::unique_ptr<ChildProc>(uint16_t port)>;

// Starts the server `make` makes on the port of `lease` and waits until it
// accepts connections there. A program outside the pool may still take the
// port before the server binds it: when the server ends saying so (or
// something else is found on the port), the lease takes another port and
// the server starts again there. `proc` is the last server started (null
// when `make` gave none); on false its log says why.
inline bool start_server(std::unique_ptr<ChildProc>& proc, PortLease& lease,
                         const ServerMaker& make)
{
    for (int tries = 0; tries < 8 && lease.ok(); ++tries) {
        // Taken since the lease: a server would find something else there.
        if (!PortLease::bindable(lease.port())) {
            lease.renew();
            continue;
        }
        proc = make(lease.port());
        if (!proc)
            return false;
        // Something accepts there, but maybe a program that took the port in
        // the gap, while the server is on its way out.
        const bool up = proc->wait_port(lease.port());
        if (up && !foreign_listener(proc->pid(), lease.port()))
            return true;
        // Neither up nor ended in time, or ended for another reason.
        if (!up &&
            (proc->alive() || (!says_port_taken(proc->log()) && PortLease::bindable(lease.port()))))
            return false;
        proc->stop();
        lease.renew();
    }
    return false;
}

// The config text of a server for its port.
using ConfOfPort = std::function<std::string(uint16_t port)>;

// The maker of a server run as `exe args`, output in `log_file`, that reads
// its config from `conf_file`: the file gets conf(port) before each start.
inline ServerMaker configured(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& conf_file, ConfOfPort conf,
                              const std::string& log_file)
{
    return [=](uint16_t port) {
        std::ofstream(conf_file) << conf(port);
        return std::make_unique<ChildProc>(exe, args, log_file);
    };
}

// The config of tinyproxy on 127.0.0.1 at `port`, for clients of 127.0.0.1.
inline std::string tinyproxy_conf(uint16_t port, const std::string& extra = "")
{
    return "Port " + std::to_string(port) +
           "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n" + extra;
}

// The config of dante (danted) on 127.0.0.1 at `port`: clients of 127.0.0.1
// with the SOCKS method `method`, and `rule`, the "socks pass" line that says
// which commands may go where.
inline std::string dante_conf(uint16_t port, const std::string& method, const std::string& rule)
{
    return "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
           "\nexternal: 127.0.0.1\nsocksmethod: " + method +
           "\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
           "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n" +
           rule + "\n";
}

// dante without a login, for CONNECT from 127.0.0.1 to anywhere.
inline std::string dante_connect_conf(uint16_t port)
{
    return dante_conf(port, "none",
                      "socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 command: connect }");
}

// The log of a server that may not have started.
inline std::string log_of(const std::unique_ptr<ChildProc>& proc)
{
    return proc ? proc->log() : std::string();
}

} // namespace kvtest
