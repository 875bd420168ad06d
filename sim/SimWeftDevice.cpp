/*
 * Runs a simulated register endpoint on non-blocking UDP sockets, served by one background thread.
 * run polls the device and alternate sockets, handle reads each datagram into a register file, and
 * sendReplies returns that file's output one message per datagram, shaped by the current fault
 * settings. A register file that still has output after a reply is kept in a pending list, which
 * run revisits every millisecond. The mutex guards the faults, the received log and the pending
 * list, and is never held while sendReplies is called, because that function takes it itself.
 */
#include "sim/SimWeftDevice.h"

#include "device/DeviceRegisters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::sim
{

namespace
{

int bindUdp(const std::string& address, uint16_t port)
{
    // Non-blocking, so the reading loop in handle ends when recvfrom finds nothing left instead of
    // waiting.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A malformed address or a failed bind closes the socket and yields -1; port 0 lets the system
    // choose the port.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendTo(int fd, uint32_t address, uint16_t port, const uint8_t* bytes, size_t length)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    // The address is used as given, in network order, as it comes from a received sockaddr_in.
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    ::sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void makeWakePipe(int fds[2])
{
    // On failure both ends are -1, which closeFd and the destructor's write check treat as absent.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        fds[0] = fds[1] = -1;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resetting to -1 makes a second call on the same descriptor do nothing.
    fd = -1;
}

} // namespace

SimWeftDevice::SimWeftDevice(const std::string& address, const SimSysExDevice::Profile& profile, Ports p,
                             bool separateCard, const std::string& secondaryAddress)
    : registers(std::make_unique<SimSysExDevice>(profile)), ports(p)
{
    if (separateCard)
        cardRegisters = std::make_unique<SimSysExDevice>(profile);
    deviceFd = bindUdp(address, ports.device);
    alternateFd = bindUdp(address, ports.alternate);
    if (!secondaryAddress.empty())
        secondaryFd = bindUdp(secondaryAddress, 0);
    strangerFd = bindUdp("127.0.0.9", 0);
    makeWakePipe(wakeFds);
    // Started last, after every descriptor that run reads has been set.
    thread = std::thread([this] { run(); });
}

SimWeftDevice::~SimWeftDevice()
{
    stopping = true;
    if (wakeFds[1] >= 0)
    {
        // A byte on the wake pipe ends the thread's poll at once instead of after its 200 ms
        // timeout.
        const char c = 0;
        (void)!::write(wakeFds[1], &c, 1);
    }
    // Joined before the descriptors close, so the thread never uses a closed one.
    if (thread.joinable())
        thread.join();
    closeFd(deviceFd);
    closeFd(alternateFd);
    closeFd(secondaryFd);
    closeFd(strangerFd);
    closeFd(wakeFds[0]);
    closeFd(wakeFds[1]);
}

void SimWeftDevice::setFaults(const Faults& f)
{
    std::lock_guard<std::mutex> g(lock);
    faults = f;
}

std::vector<std::vector<uint8_t>> SimWeftDevice::received() const
{
    std::lock_guard<std::mutex> g(lock);
    return log;
}

void SimWeftDevice::MakeCantorKWithCard(SimSysExDevice& d, uint8_t fpgaHigh, uint8_t fpgaLow)
{
    d.ApplyProfile(SimSysExDevice::CantorK(21));
    d.SetRegister(REG_CARD_REVISION_HIGH, fpgaHigh);
    d.SetRegister(REG_CARD_PCB, 3);
    d.SetRegister(REG_CARD_REVISION_LOW, fpgaLow);
    d.SetRegister(REG_CANTORK_MODULE, MODULE_DE_VAR);
    d.SetRegisters(REG_DI_RUZEZ_SERIAL_B, { 5, 0x12, 0x22, 0x01 });
}

void SimWeftDevice::run()
{
    while (!stopping)
    {
        pollfd fds[3] = { { deviceFd, POLLIN, 0 }, { alternateFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
        bool waiting;
        {
            std::lock_guard<std::mutex> g(lock);
            waiting = !pending.empty();
        }
        // Delayed replies are looked at every millisecond; otherwise sleep
        // until a datagram comes.
        ::poll(fds, 3, waiting ? 1 : 200);
        if (stopping)
            return;
        if ((fds[0].revents & POLLIN) != 0)
            handle(deviceFd, *registers, false);
        if ((fds[1].revents & POLLIN) != 0)
            handle(alternateFd, card(), true);
        std::vector<Pending> todo;
        {
            std::lock_guard<std::mutex> g(lock);
            // Copied out under the lock and walked without it, because sendReplies takes the same
            // non-recursive mutex.
            todo = pending;
        }
        std::vector<Pending> still;
        for (const Pending& p : todo)
        {
            sendReplies(p.fd, *p.regs, p.to);
            if (p.regs->PendingOutput() > 0)
                still.push_back(p);
        }
        std::lock_guard<std::mutex> g(lock);
        // Entries whose register file has no output left are dropped. handle runs on this thread,
        // so nothing it added in this pass is lost.
        pending = still;
    }
}

void SimWeftDevice::handle(int fd, SimSysExDevice& regs, bool alternate)
{
    // At most 256 datagrams per call, so a busy port cannot hold back the other port or the
    // pending pass.
    for (int n = 0; n < 256; ++n)
    {
        uint8_t buffer[8192];
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
            return;
        {
            std::lock_guard<std::mutex> g(lock);
            log.emplace_back(buffer, buffer + got);
        }
        // Counted once logged: a test that sees the count reads the datagram.
        (alternate ? onAlternate : onDevice)++;
        regs.Receive(buffer, static_cast<size_t>(got));
        // Replies go to the sender's address at the reply port, not to the sender's port.
        sendReplies(fd, regs, from.sin_addr.s_addr);
        if (regs.PendingOutput() > 0)
        {
            std::lock_guard<std::mutex> g(lock);
            bool known = false;
            // Keeps one pending entry per pair of register file and sender address.
            for (const Pending& p : pending)
                known = known || (p.regs == &regs && p.to == from.sin_addr.s_addr);
            if (!known)
                pending.push_back({ fd, &regs, from.sin_addr.s_addr });
        }
    }
}

void SimWeftDevice::sendReplies(int fd, SimSysExDevice& regs, uint32_t to)
{
    Faults f;
    {
        std::lock_guard<std::mutex> g(lock);
        f = faults;
    }
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    // All output is drained first, so when silent is set it is thrown away rather than kept for
    // later.
    for (size_t got; (got = regs.TakeOutput(chunk, sizeof chunk)) > 0;)
        out.insert(out.end(), chunk, chunk + got);
    if (out.empty() || f.silent)
        return;
    // One datagram per message: cut after each F7.
    size_t begin = 0;
    while (begin < out.size())
    {
        size_t end = begin;
        while (end < out.size() && out[end] != 0xF7)
            ++end;
        // Bytes after the last F7 form a final message of their own: F0 01 F7 F0 02 gives
        // datagrams of 3 and 2 bytes.
        end = end < out.size() ? end + 1 : end;
        const uint8_t* msg = out.data() + begin;
        const size_t length = end - begin;
        // Falls back to the receiving socket when no secondary address was bound.
        const int from = f.fromSecondary && secondaryFd >= 0 ? secondaryFd : fd;
        if (f.emptyFirst)
            sendTo(from, to, ports.reply, msg, 0);
        if (f.oversizedFirst)
        {
            std::vector<uint8_t> big(4100, 0x55);
            sendTo(from, to, ports.reply, big.data(), big.size());
        }
        // The junk comes from the stranger socket when it exists, otherwise from the replying one.
        for (unsigned i = 0; i < f.floodFirst; ++i)
        {
            const uint8_t junk[3] = { 0x11, 0x22, 0x33 };
            sendTo(strangerFd >= 0 ? strangerFd : from, to, ports.reply, junk, sizeof junk);
        }
        if (f.strangerFirst && strangerFd >= 0)
            sendTo(strangerFd, to, ports.reply, msg, length);
        if (f.splitReplies && length > 1)
        {
            // The split puts the shorter half first: a 7-byte message goes as 3 bytes, then 4.
            sendTo(from, to, ports.reply, msg, length / 2);
            sendTo(from, to, ports.reply, msg + length / 2, length - length / 2);
        }
        else
            sendTo(from, to, ports.reply, msg, length);
        begin = end;
    }
}

// ---- The ConMon server's thread ------------------------------------------

SimConMonThread::SimConMonThread(uint16_t port) : server(port), boundPort(server.port())
{
    // The pipe is made before the thread starts, since the thread's loop polls its read end.
    makeWakePipe(wakeFds);
    thread = std::thread([this] {
        for (;;)
        {
            pollfd fds[2] = { { server.fd(), POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
            ::poll(fds, 2, 200);
            // The wake pipe is checked first: once it is readable, the thread leaves without
            // servicing the server again.
            if ((fds[1].revents & POLLIN) != 0)
                return;
            if ((fds[0].revents & POLLIN) != 0)
            {
                std::lock_guard<std::mutex> g(lock);
                // Serviced under the same lock that with() takes, so a test's use of the server
                // and the thread's never overlap.
                server.service();
            }
        }
    });
}

SimConMonThread::~SimConMonThread()
{
    // Wakes the thread so that join need not wait out the 200 ms poll.
    if (wakeFds[1] >= 0)
    {
        const char c = 0;
        (void)!::write(wakeFds[1], &c, 1);
    }
    if (thread.joinable())
        thread.join();
    closeFd(wakeFds[0]);
    closeFd(wakeFds[1]);
}

} // namespace tarn::sim
