/*
 * Gives the tests a service in a child process and plain blocking sockets to talk to it. A test
 * starts the process, learns its port from the first output line, sends an announcement by UDP and
 * accepts the call-back on a listener. Messages are built byte by byte here, independently of the
 * service's own code, so that both sides cannot share a mistake. Reads have time limits, which
 * keeps a silent service from hanging a test.
 */
#include "raw_client.h"

#include "testing/support/transcript.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svctest {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Low byte first: 0x0102 becomes 02 01.
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// poll also reports a hang-up or an error as ready, so the read that follows returns at once and
// shows it.
bool WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

} // namespace

// Expects bytes separated by white space; std::stoul throws on a word that is not hexadecimal.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte)
        b.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return b;
}

std::string ToHex(const Bytes& b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

// The caller's options come after the fixed ones, so a test can give --max-seconds again and have
// its value count.
ServiceProcess::ServiceProcess(std::vector<std::string> args, double max_seconds) {
    std::vector<std::string> all = {VL1SERVICE_PATH,
                                    "--port",
                                    "0",
                                    "--transcript",
                                    dir_.Host("transcript.jsonl"),
                                    "--max-seconds",
                                    std::to_string(max_seconds)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    // posix_spawn needs a null pointer at the end of the list.
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // After a failed start the port stays 0, which a test can check.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The first line names the port.
    std::string line;
    char ch;
    // Reads single bytes, with up to five seconds for each. The parent's write end is closed by
    // now, so a child that dies early ends the loop with an end of file.
    while (pid_ > 0 && WaitReadable(out[0], 5000) && ::read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out[0]);
    // The digits after the last colon are the port; a line without a colon leaves it 0.
    auto colon = line.rfind(':');
    if (colon != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Collects the child, and kills it if SIGTERM has not ended it in five seconds.
        Wait(5000);
    }
}

// Asks every 10 ms whether the child has ended. Running out of time kills it, so a short wait also
// stops the service. A child ended by a signal gives -1 as well.
int ServiceProcess::Wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        ::usleep(10000);
    }
    // The process is collected and its number may be reused, so neither a second call nor the
    // destructor may touch it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServiceProcess::TranscriptText() const {
    return dir_.Read("transcript.jsonl");
}

std::vector<nlohmann::json> ServiceProcess::Transcript() const {
    return kittest::ReadTranscript(dir_.Path() / "transcript.jsonl");
}

Listener::Listener() {
    // Close-on-exec keeps services started later from inheriting the socket and holding it open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname below tells which port it was.
    sockaddr_in sa = Loopback(0);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 8);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

Listener::~Listener() {
    ::close(fd_);
}

// On a timeout peer is left unchanged.
int Listener::Accept(int timeout_ms, std::string* peer) {
    if (!WaitReadable(fd_, timeout_ms)) return -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd >= 0 && peer) {
        char buf[INET_ADDRSTRLEN];
        *peer = ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    }
    return fd;
}

void SendDatagram(std::uint16_t port, const Bytes& bytes) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::close(fd);
}

// Ten bytes without a prefix: two words, the address in dotted order, then the port, low byte
// first.
Bytes Announcement(std::uint16_t listener_port, std::uint16_t version) {
    Bytes b;
    Put16(b, version);
    Put16(b, 2);
    b.insert(b.end(), {127, 0, 0, 1});
    Put16(b, listener_port);
    return b;
}

Bytes Login(const std::string& user, const std::string& password) {
    Bytes b;
    // The eight covers four words: kind, two lengths and tail. For ab and xyz the prefix is 2 + 3
    // + 8 = 13.
    Put16(b, static_cast<std::uint16_t>(user.size() + password.size() + 8));
    Put16(b, 3);
    Put16(b, static_cast<std::uint16_t>(user.size()));
    b.insert(b.end(), user.begin(), user.end());
    Put16(b, static_cast<std::uint16_t>(password.size()));
    b.insert(b.end(), password.begin(), password.end());
    Put16(b, 2);
    return b;
}

Bytes AppRequest(std::uint16_t app, std::uint16_t port) {
    Bytes b;
    // Twelve bytes follow: four words of two bytes and the four of the address.
    Put16(b, 12);
    Put16(b, 1);
    Put16(b, app);
    Put16(b, 1);
    b.insert(b.end(), {127, 0, 0, 1});
    Put16(b, port);
    return b;
}

void WriteAll(int fd, const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

Bytes ReadUpTo(int fd, std::size_t n, int timeout_ms) {
    Bytes b;
    // One deadline for the whole call, so a trickling sender cannot extend it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (b.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !WaitReadable(fd, static_cast<int>(left))) break;
        std::uint8_t buf[65536];
        // Never asks for more than is still missing, so the next message stays in the socket for
        // the next read.
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - b.size()), 0);
        if (r <= 0) break;
        b.insert(b.end(), buf, buf + r);
    }
    return b;
}

Bytes ReadMessage(int fd, int timeout_ms) {
    Bytes b = ReadUpTo(fd, 2, timeout_ms);
    if (b.size() < 2) return b;
    // The prefix is low byte first: eb 80 means 33003. This read gets the full time again, so a
    // call can last twice timeout_ms.
    Bytes p = ReadUpTo(fd, b[0] | (b[1] << 8), timeout_ms);
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

bool EndsWithoutData(int fd, int timeout_ms) {
    if (!WaitReadable(fd, timeout_ms)) return false;
    std::uint8_t ch;
    // Zero is a FIN and a negative result a reset. A byte that does arrive is consumed.
    return ::recv(fd, &ch, 1, 0) <= 0;
}

Session::~Session() {
    if (fd >= 0) ::close(fd);
}

// The listener exists before the announcement goes out, so the call-back finds it. With
// reply_bytes 0 the reply stays unread for the caller. True means connected and login sent; a
// short reply shows only in its size.
bool OpenSession(const ServiceProcess& s, Session& session, std::size_t reply_bytes) {
    SendDatagram(s.port(), Announcement(session.listener.port()));
    session.fd = session.listener.Accept(3000);
    if (session.fd < 0) return false;
    WriteAll(session.fd, Login("ab", "xyz"));
    session.reply = ReadUpTo(session.fd, reply_bytes, 3000);
    return true;
}

} // namespace svctest
