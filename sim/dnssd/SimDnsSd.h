#pragma once

// A scripted DNS-SD service behind the library's DNS-SD seam, for tests
// and simulated Weft devices. Every reference gets a real socketpair, so
// the library's event loop sees queued replies as readable sockets; one
// ProcessResult delivers one reply. Two modes: a service with a shared
// connection, and one like Avahi's compatibility library (a socket per
// reference, flags 0 only, no shared connection, no reconfirm, subtypes
// only with a leading '_': as the daemon does, a browse of "<type>,Tarn" is
// accepted and hears nothing, since no service can carry that subtype).
//
// While it lives it is the installed DNS-SD service; one at a time.

#include "weft/aud_event_loop.h"
#include "weft/dnssd/dt_dnssd.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::sim
{

class SimDnsSd
{
public:
    enum class Mode
    {
        Shared,
        AvahiLike
    };

    struct ResolveAnswer
    {
        uint32_t interfaceIndex = 0;
        std::string host;
        uint16_t port = 0; // host order; sent in network order
        std::string txt;   // wire form (see txt())
        int32_t error = 0;
        bool nullStrings = false;
    };

    struct QueryAnswer
    {
        uint32_t interfaceIndex = 0;
        std::string rdata;
        int32_t error = 0;
    };

    explicit SimDnsSd(Mode mode);
    ~SimDnsSd();
    SimDnsSd(const SimDnsSd&) = delete;
    SimDnsSd& operator=(const SimDnsSd&) = delete;

    const dt_dnssd_ops_t* ops() const;

    // A TXT record in wire form from its items ("key=value" or "key").
    static std::string txt(const std::vector<std::string>& items);

    // Queues an add (or a removal) to every live browse of that service
    // type (the text before any ','), `copies` times.
    void announce(uint32_t interfaceIndex, const std::string& type, const std::string& name, unsigned copies = 1);
    void withdraw(uint32_t interfaceIndex, const std::string& type, const std::string& name, unsigned copies = 1);
    // Announces a service now and to every browse of its type made later,
    // as a service that stays published.
    void publish(uint32_t interfaceIndex, const std::string& type, const std::string& name);
    // Queues an error reply, with null strings, to every live browse.
    void browseError(int32_t error);

    // Answers for resolves of (name, type) made from now on; held answers
    // wait for releaseHeld().
    void setResolveAnswers(const std::string& name, const std::string& type, std::vector<ResolveAnswer> answers,
                           bool hold = false);
    void releaseHeld();
    void setQueryAnswers(const std::string& host, std::vector<QueryAnswer> answers);

    // The next call of that operation ("create_connection", "browse",
    // "resolve", "query_record", "process_result") fails with the error.
    void failNext(const std::string& operation, int32_t error);

    // Introspection.
    int liveReferences() const;
    int callCount(const std::string& operation) const;
    // ProcessResult calls on a socket with nothing queued: a real service
    // would have blocked the caller.
    int blockedCalls() const { return blocked; }
    const std::vector<std::string>& calls() const { return log; }
    std::vector<std::string> callsOf(const std::string& operation) const;
    void clearCalls() { log.clear(); }
    // Read-set watches of a loop on sockets this service handed out and
    // has not closed.
    int watchedSockets(aud_event_loop_t* loop) const;

    struct Ref;

private:
    struct Reply
    {
        int target;
        int kind;
        uint32_t flags;
        uint32_t interfaceIndex;
        int32_t error;
        std::string name, type, domain, host, data;
        uint16_t port;
        bool nullStrings;
    };
    struct Connection
    {
        int fds[2] = { -1, -1 };
        std::deque<Reply> queue;
    };

    int newConnection();
    void enqueue(int refId, Reply reply);
    int32_t takeFailure(const std::string& operation);
    void record(const std::string& line);

    static SimDnsSd* current;
    static dt_dnssd_error_t opCreateConnection(dt_dnssd_ref_t* out);
    static int opSockFd(dt_dnssd_ref_t ref);
    static dt_dnssd_error_t opProcess(dt_dnssd_ref_t ref);
    static void opDeallocate(dt_dnssd_ref_t ref);
    static dt_dnssd_error_t opBrowse(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* type,
                                     const char* domain, dt_dnssd_browse_reply_fn cb, void* ctx);
    static dt_dnssd_error_t opResolve(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* name,
                                      const char* type, const char* domain, dt_dnssd_resolve_reply_fn cb, void* ctx);
    static dt_dnssd_error_t opQuery(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* full_name,
                                    uint16_t rr_type, uint16_t rr_class, dt_dnssd_query_reply_fn cb, void* ctx);
    static int opFullName(char* out, const char* service, const char* type, const char* domain);
    static dt_dnssd_error_t opReconfirm(uint32_t flags, uint32_t ifindex, const char* full_name, uint16_t rr_type,
                                        uint16_t rr_class, uint16_t rdlen, const void* rdata);
    dt_dnssd_error_t makeRef(dt_dnssd_ref_t* ref, uint32_t flags, int kind, void* cb, void* ctx,
                             const std::string& key, int* idOut);

    Mode mode;
    dt_dnssd_ops_t table {};
    struct Published
    {
        uint32_t interfaceIndex;
        std::string type, name;
    };
    std::vector<Published> published;
    std::map<int, std::unique_ptr<Ref>> refs;
    std::map<int, Connection> connections;
    int nextId = 1;
    std::map<std::string, std::vector<ResolveAnswer>> resolveScript;
    std::map<std::string, bool> resolveHeld;
    std::vector<std::pair<int, ResolveAnswer>> held;
    std::map<std::string, std::vector<QueryAnswer>> queryScript;
    std::map<std::string, int32_t> failures;
    std::vector<std::string> log;
    std::vector<int> handedOut;
    int blocked = 0;
};

} // namespace tarn::sim
