/*
 * Puts a scripted DNS-SD service behind the library's seam by filling a dt_dnssd_ops_t table with
 * static functions. Those functions reach the instance through the static current pointer, because
 * the table carries no context. Browse, resolve and query calls each log a line, may take a
 * scripted failure, then make a Ref tied to a Connection, which is a nonblocking socketpair.
 * Answers are queued on that connection as Replies, and each one writes a byte to the write end.
 * Each process_result call reads one byte, pops one Reply and calls the target reference's
 * callback with arguments cast to match its kind.
 */
#include "sim/dnssd/SimDnsSd.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::sim
{

namespace
{
// Stored in Ref::kind and Reply::kind; opProcess picks the callback signature to cast to from the
// target's kind.
enum Kind
{
    KindConnection = 0,
    KindBrowse = 1,
    KindResolve = 2,
    KindQuery = 3
};

// Cuts off any subtype list and ensures a trailing dot, so "_netaudio-cmc._udp,Tarn" and
// "_netaudio-cmc._udp." both become "_netaudio-cmc._udp."; an empty type stays empty.
std::string baseType(const std::string& type)
{
    const auto comma = type.find(',');
    std::string t = comma == std::string::npos ? type : type.substr(0, comma);
    if (!t.empty() && t.back() != '.')
        t += '.';
    return t;
}

// Letter case is ignored, so browses match published or announced types whatever their case.
bool sameText(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// ASCII-only lowering; it builds the keys of resolveScript and queryScript, so scripted names
// match lookups regardless of case.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}
} // namespace

// Handed to the library as an opaque dt_dnssd_ref_t by casting its address; every op finds it
// again by comparing that pointer against the entries of refs.
struct SimDnsSd::Ref
{
    // Key in refs and the target of queued Replies.
    int id = 0;
    int kind = KindConnection;
    // Key in connections; 0 means none, since newConnection returns 0 on failure and ids start at
    // 1.
    int connection = 0;
    // Set only when this reference made its own connection; references joined to a shared
    // connection leave the sockets to the connection reference.
    bool ownsConnection = false;
    // Kept untyped; opProcess casts it back by kind.
    void* callback = nullptr;
    void* context = nullptr;
    // The browse type, the resolve's full name, or the query's name, as each op stores it.
    std::string key;
    // A browse the service accepted but can never answer.
    bool deaf = false;
};

// Set by the constructor and cleared by the destructor, so the ops reach whichever instance is
// live.
SimDnsSd* SimDnsSd::current = nullptr;

// Shared mode advertises a shared connection, reconfirm, flags and plain subtypes; AvahiLike mode
// advertises no capabilities. Installing the table makes this instance the active service.
SimDnsSd::SimDnsSd(Mode m) : mode(m)
{
    table.name = m == Mode::Shared ? "sim-shared" : "sim-avahi";
    table.capabilities = m == Mode::Shared ? (DT_DNSSD_CAP_SHARED_CONNECTION | DT_DNSSD_CAP_RECONFIRM |
                                              DT_DNSSD_CAP_FLAGS | DT_DNSSD_CAP_PLAIN_SUBTYPES)
                                           : 0u;
    table.create_connection = opCreateConnection;
    table.ref_sock_fd = opSockFd;
    table.process_result = opProcess;
    table.ref_deallocate = opDeallocate;
    table.browse = opBrowse;
    table.resolve = opResolve;
    table.query_record = opQuery;
    table.construct_full_name = opFullName;
    table.reconfirm_record = opReconfirm;
    current = this;
    dt_dnssd_set_ops(&table);
}

// Uninstalls first, then closes both ends of every connection still open.
SimDnsSd::~SimDnsSd()
{
    dt_dnssd_set_ops(nullptr);
    current = nullptr;
    for (auto& [id, c] : connections)
        for (int fd : c.fds)
            if (fd >= 0)
                ::close(fd);
}

const dt_dnssd_ops_t* SimDnsSd::ops() const
{
    return &table;
}

// Each item gets a length byte and is cut at 255 bytes; for example {"id=ab", "x"} gives the byte
// 5, "id=ab", the byte 1, then "x".
std::string SimDnsSd::txt(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& i : items)
    {
        out += static_cast<char>(static_cast<uint8_t>(i.size() > 255 ? 255 : i.size()));
        out += i.substr(0, 255);
    }
    return out;
}

void SimDnsSd::record(const std::string& line)
{
    log.push_back(line);
}

// Both ends are nonblocking, so opProcess reading an empty pair returns at once instead of
// waiting.
int SimDnsSd::newConnection()
{
    Connection c;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.fds) != 0)
        return 0;
    ::fcntl(c.fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(c.fds[1], F_SETFL, O_NONBLOCK);
    // Connection ids come from the same counter as reference ids.
    const int id = nextId++;
    handedOut.push_back(c.fds[0]);
    connections.emplace(id, std::move(c));
    return id;
}

// Replies to an unknown reference or connection are dropped. Each queued reply writes one byte, so
// the byte count on the socket and the queue length move in step.
void SimDnsSd::enqueue(int refId, Reply reply)
{
    auto r = refs.find(refId);
    if (r == refs.end())
        return;
    auto c = connections.find(r->second->connection);
    if (c == connections.end())
        return;
    reply.target = refId;
    c->second.queue.push_back(std::move(reply));
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(c->second.fds[1], &byte, 1);
}

// A scripted failure is used once: it is erased on the first take. When none is set the result is
// 0, which the callers treat as "go on".
int32_t SimDnsSd::takeFailure(const std::string& operation)
{
    auto f = failures.find(operation);
    if (f == failures.end())
        return 0;
    const int32_t e = f->second;
    failures.erase(f);
    return e;
}

// A second call for the same operation replaces the earlier error; errors do not stack.
void SimDnsSd::failNext(const std::string& operation, int32_t error)
{
    failures[operation] = error;
}

// Deaf browses get nothing. Each live browse gets its own add reply per copy, so copies 2 with
// three matching browses queues six replies.
void SimDnsSd::announce(uint32_t ifindex, const std::string& type, const std::string& name, unsigned copies)
{
    for (unsigned i = 0; i < copies; ++i)
        for (auto& [id, r] : refs)
            if (r->kind == KindBrowse && !r->deaf && sameText(baseType(r->key), baseType(type)))
                enqueue(id, Reply { 0, KindBrowse, DT_DNSSD_FLAG_ADD, ifindex, 0, name, baseType(type), "local.", "",
                                    "", 0, false });
}

// Same matching as announce, but flags 0 marks the reply as a removal.
void SimDnsSd::withdraw(uint32_t ifindex, const std::string& type, const std::string& name, unsigned copies)
{
    for (unsigned i = 0; i < copies; ++i)
        for (auto& [id, r] : refs)
            if (r->kind == KindBrowse && !r->deaf && sameText(baseType(r->key), baseType(type)))
                enqueue(id, Reply { 0, KindBrowse, 0, ifindex, 0, name, baseType(type), "local.", "", "", 0, false });
}

// Unlike announce, this also reaches deaf browses.
void SimDnsSd::browseError(int32_t error)
{
    for (auto& [id, r] : refs)
        if (r->kind == KindBrowse)
            enqueue(id, Reply { 0, KindBrowse, 0, 0, error, "", "", "", "", "", 0, true });
}

// opResolve reads the script when the resolve is made, so already running resolves get none of
// these answers.
void SimDnsSd::setResolveAnswers(const std::string& name, const std::string& type, std::vector<ResolveAnswer> answers,
                                 bool hold)
{
    const std::string key = lower(name) + "|" + lower(baseType(type));
    resolveScript[key] = std::move(answers);
    resolveHeld[key] = hold;
}

// The list is emptied before any reply is queued. Answers whose resolve was deallocated are
// dropped by enqueue. The port goes out in network order, as opResolve does.
void SimDnsSd::releaseHeld()
{
    auto waiting = std::move(held);
    held.clear();
    for (auto& [id, a] : waiting)
        enqueue(id, Reply { 0, KindResolve, 0, a.interfaceIndex, a.error, "", "", "", a.host, a.txt, htons(a.port),
                            a.nullStrings });
}

// The published list lets opBrowse replay this service to browses made later.
void SimDnsSd::publish(uint32_t ifindex, const std::string& type, const std::string& name)
{
    published.push_back({ ifindex, type, name });
    announce(ifindex, type, name);
}

// Keyed by the lowercased host; opQuery looks up the lowercased full name.
void SimDnsSd::setQueryAnswers(const std::string& host, std::vector<QueryAnswer> answers)
{
    queryScript[lower(host)] = std::move(answers);
}

int SimDnsSd::liveReferences() const
{
    return static_cast<int>(refs.size());
}

int SimDnsSd::callCount(const std::string& operation) const
{
    return static_cast<int>(callsOf(operation).size());
}

// A line matches when it equals the operation or starts with it followed by a space, so "resolve"
// matches "resolve flags=0x0 ..." but not a longer operation name.
std::vector<std::string> SimDnsSd::callsOf(const std::string& operation) const
{
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.compare(0, operation.size() + 1, operation + " ") == 0 || l == operation)
            out.push_back(l);
    return out;
}

// The loop's read set is copied, and only descriptors below the returned nfds are tested.
int SimDnsSd::watchedSockets(aud_event_loop_t* loop) const
{
    fd_set set;
    FD_ZERO(&set);
    int nfds = 0;
    aud_event_loop_copy_set(loop, AUD_WATCH_READ, &nfds, &set);
    int n = 0;
    for (const auto& [id, c] : connections)
        if (c.fds[0] >= 0 && c.fds[0] < nfds && FD_ISSET(c.fds[0], &set))
            ++n;
    return n;
}

// Without DT_DNSSD_FLAG_SHARE_CONNECTION the reference gets a connection of its own. With it, *ref
// must point to a live connection reference; the new reference joins that connection, and *ref is
// then overwritten with the new one. An id is taken before the checks, so failed calls skip ids.
dt_dnssd_error_t SimDnsSd::makeRef(dt_dnssd_ref_t* ref, uint32_t flags, int kind, void* cb, void* ctx,
                                   const std::string& key, int* idOut)
{
    auto r = std::make_unique<Ref>();
    r->id = nextId++;
    r->kind = kind;
    r->callback = cb;
    r->context = ctx;
    r->key = key;
    if ((flags & DT_DNSSD_FLAG_SHARE_CONNECTION) != 0)
    {
        // The pointer is only compared here; it is used below only once it has matched a live
        // connection reference.
        Ref* shared = ref != nullptr ? reinterpret_cast<Ref*>(*ref) : nullptr;
        bool live = false;
        for (auto& [id, x] : refs)
            live |= x.get() == shared && x->kind == KindConnection;
        if (!live)
            return DT_DNSSD_ERR_BADPARAM;
        r->connection = shared->connection;
    }
    else
    {
        r->connection = newConnection();
        r->ownsConnection = true;
        if (r->connection == 0)
            return DT_DNSSD_ERR_UNKNOWN;
    }
    *ref = reinterpret_cast<dt_dnssd_ref_t>(r.get());
    *idOut = r->id;
    // Only successful references reach the map; on an early return the unique_ptr frees the Ref.
    refs.emplace(r->id, std::move(r));
    return DT_DNSSD_NOERROR;
}

// Operations.

dt_dnssd_error_t SimDnsSd::opCreateConnection(dt_dnssd_ref_t* out)
{
    // Logged before the failure check, so callCount counts failed calls too.
    SimDnsSd* s = current;
    s->record("create_connection");
    *out = nullptr;
    // The scripted failure is taken before the mode check, so it wins in both modes.
    if (const int32_t e = s->takeFailure("create_connection"))
        return e;
    // AvahiLike mode offers no shared connection.
    if (s->mode == Mode::AvahiLike)
        return DT_DNSSD_ERR_UNSUPPORTED;
    int id = 0;
    // Flags 0, so it gets a connection of its own that later references can share.
    return s->makeRef(out, 0, KindConnection, nullptr, nullptr, "", &id);
}

// Returns the read end of the connection, which is the same socket for every reference on a shared
// connection; an unknown reference gives -1.
int SimDnsSd::opSockFd(dt_dnssd_ref_t ref)
{
    SimDnsSd* s = current;
    for (auto& [id, r] : s->refs)
        if (reinterpret_cast<dt_dnssd_ref_t>(r.get()) == ref)
        {
            auto c = s->connections.find(r->connection);
            return c != s->connections.end() ? c->second.fds[0] : -1;
        }
    return -1;
}

// The order is: log, find the reference (unknown gives BADPARAM), take any scripted failure, then
// consume exactly one byte and one reply.
dt_dnssd_error_t SimDnsSd::opProcess(dt_dnssd_ref_t ref)
{
    SimDnsSd* s = current;
    s->record("process_result");
    Ref* r = nullptr;
    for (auto& [id, x] : s->refs)
        if (reinterpret_cast<dt_dnssd_ref_t>(x.get()) == ref)
            r = x.get();
    if (r == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    if (const int32_t e = s->takeFailure("process_result"))
        return e;
    auto c = s->connections.find(r->connection);
    if (c == s->connections.end())
        return DT_DNSSD_ERR_BADPARAM;
    char byte = 0;
    // With no byte or no reply it counts a blocked call and returns an error instead of waiting.
    if (::read(c->second.fds[0], &byte, 1) != 1 || c->second.queue.empty())
    {
        ++s->blocked;
        return DT_DNSSD_ERR_UNKNOWN;
    }
    Reply reply = std::move(c->second.queue.front());
    c->second.queue.pop_front();
    // A reply whose target was deallocated is consumed and reported as success without a callback.
    auto t = s->refs.find(reply.target);
    if (t == s->refs.end())
        return DT_DNSSD_NOERROR;
    // The callback may deallocate any reference, this one included.
    Ref* target = t->second.get();
    // Callback, context and handle are copied before the call, because the Ref may be freed during
    // it.
    auto tref = reinterpret_cast<dt_dnssd_ref_t>(target);
    void* cb = target->callback;
    void* ctx = target->context;
    // For nullStrings replies the callback receives null pointers instead of empty strings.
    const char* name = reply.nullStrings ? nullptr : reply.name.c_str();
    const char* type = reply.nullStrings ? nullptr : reply.type.c_str();
    const char* domain = reply.nullStrings ? nullptr : reply.domain.c_str();
    const char* host = reply.nullStrings ? nullptr : reply.host.c_str();
    switch (target->kind)
    {
    case KindBrowse:
        reinterpret_cast<dt_dnssd_browse_reply_fn>(cb)(tref, reply.flags, reply.interfaceIndex, reply.error, name, type,
                                                       domain, ctx);
        break;
    case KindResolve:
    {
        // The resolve's full name is the key its reference stored in opResolve.
        const std::string full = reply.nullStrings ? std::string() : target->key;
        reinterpret_cast<dt_dnssd_resolve_reply_fn>(cb)(
            tref, reply.flags, reply.interfaceIndex, reply.error, reply.nullStrings ? nullptr : full.c_str(), host,
            reply.port, static_cast<uint16_t>(reply.data.size()),
            reply.nullStrings ? nullptr : reinterpret_cast<const unsigned char*>(reply.data.data()), ctx);
        break;
    }
    case KindQuery:
    {
        const std::string full = target->key;
        // Query answers are always reported as A records of class IN with a TTL of 120, and the
        // scripted rdata is passed through as is.
        reinterpret_cast<dt_dnssd_query_reply_fn>(cb)(tref, reply.flags, reply.interfaceIndex, reply.error,
                                                      full.c_str(), DT_DNSSD_RR_TYPE_A, DT_DNSSD_RR_CLASS_IN,
                                                      static_cast<uint16_t>(reply.data.size()), reply.data.data(), 120,
                                                      ctx);
        break;
    }
    default: break;
    }
    return DT_DNSSD_NOERROR;
}

// Unknown references are ignored.
void SimDnsSd::opDeallocate(dt_dnssd_ref_t ref)
{
    SimDnsSd* s = current;
    for (auto it = s->refs.begin(); it != s->refs.end(); ++it)
    {
        if (reinterpret_cast<dt_dnssd_ref_t>(it->second.get()) != ref)
            continue;
        s->record("ref_deallocate");
        // These values are copied first, because erase destroys the Ref.
        const int conn = it->second->connection;
        const bool owns = it->second->ownsConnection;
        const bool isConnection = it->second->kind == KindConnection;
        s->refs.erase(it);
        if (isConnection)
        {
            // Deallocating a shared connection releases the references made on it.
            for (auto r = s->refs.begin(); r != s->refs.end();)
                r = r->second->connection == conn ? s->refs.erase(r) : std::next(r);
        }
        // A reference that joined a shared connection leaves the sockets open; only the owner or
        // the connection reference closes them.
        if (owns || isConnection)
        {
            auto c = s->connections.find(conn);
            if (c != s->connections.end())
            {
                for (int fd : c->second.fds)
                    ::close(fd);
                s->connections.erase(c);
            }
        }
        return;
    }
}

// The browse is logged with "(null)" standing in for missing strings, before any check.
dt_dnssd_error_t SimDnsSd::opBrowse(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* type,
                                    const char* domain, dt_dnssd_browse_reply_fn cb, void* ctx)
{
    SimDnsSd* s = current;
    char line[256];
    std::snprintf(line, sizeof line, "browse flags=0x%x if=%u type=%s domain=%s", flags, ifindex,
                  type != nullptr ? type : "(null)", domain != nullptr ? domain : "(null)");
    s->record(line);
    if (const int32_t e = s->takeFailure("browse"))
        return e;
    if (type == nullptr || cb == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    // AvahiLike mode rejects any non-zero flags.
    if (s->mode == Mode::AvahiLike && flags != 0)
        return DT_DNSSD_ERR_UNSUPPORTED;
    const char* comma = std::strchr(type, ',');
    // A subtype without a leading '_' makes the browse deaf in AvahiLike mode. For example,
    // "_netaudio-cmc._udp,Tarn" is deaf, while "_netaudio-cmc._udp,_x" is not.
    const bool deaf = s->mode == Mode::AvahiLike && comma != nullptr && comma[1] != '_';
    int id = 0;
    const dt_dnssd_error_t made = s->makeRef(ref, flags, KindBrowse, reinterpret_cast<void*>(cb), ctx, type, &id);
    // The deaf flag is set on the stored reference, which announce and withdraw check.
    if (made == DT_DNSSD_NOERROR)
        s->refs[id]->deaf = deaf;
    // Services that stay published are replayed as adds, so a late browse still hears them.
    if (made == DT_DNSSD_NOERROR && !deaf)
        for (const Published& p : s->published)
            if (sameText(baseType(type), baseType(p.type)))
                s->enqueue(id, Reply { 0, KindBrowse, DT_DNSSD_FLAG_ADD, p.interfaceIndex, 0, p.name, baseType(p.type),
                                       "local.", "", "", 0, false });
    return made;
}

dt_dnssd_error_t SimDnsSd::opResolve(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* name,
                                     const char* type, const char* domain, dt_dnssd_resolve_reply_fn cb, void* ctx)
{
    SimDnsSd* s = current;
    char line[512];
    std::snprintf(line, sizeof line, "resolve flags=0x%x if=%u name=%s type=%s domain=%s", flags, ifindex,
                  name != nullptr ? name : "(null)", type != nullptr ? type : "(null)",
                  domain != nullptr ? domain : "(null)");
    s->record(line);
    if (const int32_t e = s->takeFailure("resolve"))
        return e;
    if (name == nullptr || type == nullptr || cb == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    if (s->mode == Mode::AvahiLike && flags != 0)
        return DT_DNSSD_ERR_UNSUPPORTED;
    // The same key form as in setResolveAnswers: lowercased name, '|', lowercased base type.
    const std::string key = lower(name) + "|" + lower(baseType(type));
    int id = 0;
    // The stored full name is name + "." + type + "local.". For example, "Dev" with
    // "_netaudio-cmc._udp." gives "Dev._netaudio-cmc._udp.local.".
    const dt_dnssd_error_t e =
        s->makeRef(ref, flags, KindResolve, reinterpret_cast<void*>(cb), ctx, std::string(name) + "." + type + "local.", &id);
    if (e != DT_DNSSD_NOERROR)
        return e;
    auto script = s->resolveScript.find(key);
    if (script != s->resolveScript.end())
        for (const auto& a : script->second)
        {
            // Hold is looked up per key; held answers wait in held with this reference's id until
            // releaseHeld.
            if (s->resolveHeld[key])
                s->held.emplace_back(id, a);
            else
                s->enqueue(id, Reply { 0, KindResolve, 0, a.interfaceIndex, a.error, "", "", "", a.host, a.txt,
                                       htons(a.port), a.nullStrings });
        }
    return DT_DNSSD_NOERROR;
}

dt_dnssd_error_t SimDnsSd::opQuery(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* full_name,
                                   uint16_t rr_type, uint16_t rr_class, dt_dnssd_query_reply_fn cb, void* ctx)
{
    SimDnsSd* s = current;
    char line[512];
    std::snprintf(line, sizeof line, "query_record flags=0x%x if=%u name=%s type=%u class=%u", flags, ifindex,
                  full_name != nullptr ? full_name : "(null)", rr_type, rr_class);
    s->record(line);
    if (const int32_t e = s->takeFailure("query_record"))
        return e;
    if (full_name == nullptr || cb == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    if (s->mode == Mode::AvahiLike && flags != 0)
        return DT_DNSSD_ERR_UNSUPPORTED;
    int id = 0;
    const dt_dnssd_error_t e = s->makeRef(ref, flags, KindQuery, reinterpret_cast<void*>(cb), ctx, full_name, &id);
    if (e != DT_DNSSD_NOERROR)
        return e;
    // The lookup uses the lowercased full name, matching the keys from setQueryAnswers.
    auto script = s->queryScript.find(lower(full_name));
    if (script != s->queryScript.end())
        for (const auto& a : script->second)
            s->enqueue(id, Reply { 0, KindQuery, DT_DNSSD_FLAG_ADD, a.interfaceIndex, a.error, "", "", "", "", a.rdata,
                                   0, false });
    return DT_DNSSD_NOERROR;
}

int SimDnsSd::opFullName(char* out, const char* service, const char* type, const char* domain)
{
    if (out == nullptr || type == nullptr || domain == nullptr)
        return -1;
    // The output is cut at DT_DNSSD_MAX_DOMAIN_NAME bytes. A null service gives an empty first
    // label, so the result starts with ".".
    std::snprintf(out, DT_DNSSD_MAX_DOMAIN_NAME, "%s.%s%s", service != nullptr ? service : "", type, domain);
    return 0;
}

dt_dnssd_error_t SimDnsSd::opReconfirm(uint32_t flags, uint32_t ifindex, const char* full_name, uint16_t rr_type,
                                       uint16_t rr_class, uint16_t rdlen, const void*)
{
    SimDnsSd* s = current;
    char line[512];
    std::snprintf(line, sizeof line, "reconfirm_record flags=0x%x if=%u name=%s type=%u class=%u rdlen=%u", flags,
                  ifindex, full_name != nullptr ? full_name : "(null)", rr_type, rr_class, rdlen);
    s->record(line);
    // Reconfirm only logs; it has no failNext hook and queues no reply.
    return s->mode == Mode::AvahiLike ? DT_DNSSD_ERR_UNSUPPORTED : DT_DNSSD_NOERROR;
}

} // namespace tarn::sim
