/*
 * Keeps the browse's device tree and the browse object that owns it. The tree is an array of
 * device nodes sorted case-insensitively by name, and each node records, per network, which DNS-SD
 * types announce it, plus the TXT-derived fields for media and conmon devices. Update functions
 * find or insert the node, set the type bit in that network's slot, store each field only when its
 * bytes differ, and report added, changed or unchanged through the tree's callback. Remove
 * functions clear the bit and free the node once no type is left. The browse object holds one
 * tree, its config, an optional core component with lookup clients, and the ad-hoc browse, which
 * configure_domain rebuilds.
 */
#include "weft/browse/db_browse.h"

#include "weft/aud_log.h"
#include "weft/dnssd/dt_log.h"
#include "weft/aud_util.h"
#include "weft/browse/db_adhoc_browse.h"
#include "weft/ddp_lookup.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// One row per browse type index, in the order db_browse_type_info hands them out. Only the media
// and conmon device rows carry resolved and lost handlers; the rest have null. The flag 1 appears
// only on the via row, whose service type is the TCP one.
const db_browse_type_info_t typeTable[DB_BROWSE_TYPE_COUNT] = {
    { "media device", 0, "_netaudio-arc", "_netaudio-arc._udp.", db_adhoc_browse_media_device_resolved,
      db_adhoc_browse_media_device_lost, 32 },
    { "media channel", 0, "_netaudio-chan", "_netaudio-chan._udp.", nullptr, nullptr, 64 },
    { "conmon device", 0, "_netaudio-cmc", "_netaudio-cmc._udp.", db_adhoc_browse_conmon_device_resolved,
      db_adhoc_browse_conmon_device_lost, 32 },
    { "safe mode", 0, "_weft-safe", "_weft-safe._udp.", nullptr, nullptr, 32 },
    { "upgrade mode", 0, "_weft-upgr", "_weft-upgr._udp.", nullptr, nullptr, 32 },
    { "via device", 1, "_netaudio-via", "_netaudio-via._tcp.", nullptr, nullptr, 32 },
};

// A null browse yields a null log, which is passed on to dt_log_printf as it is.
aud_log_t* logOf(const db_browse_t* b)
{
    return b != nullptr ? aud_env_get_log(b->env) : nullptr;
}

// A network index below the config's network_count (1 when there is no config) and below
// DB_BROWSE_NETWORKS_MAX gets its own slot. Every other index shares the loopback slot. For
// example, with network_count 2, network 2 lands in types_seen_loopback.
uint32_t* slotFor(db_browse_device_t* d, uint32_t network)
{
    const db_browse_config_t* cfg = d->tree->config;
    const uint32_t count = cfg != nullptr ? cfg->network_count : 1;
    return network < count && network < DB_BROWSE_NETWORKS_MAX ? &d->types_seen_per_network[network]
                                                               : &d->types_seen_loopback;
}

// types_seen is the union over the slots; only per-network slots 0 and 1 are merged with the
// loopback slot here.
void recompute(db_browse_device_t* d)
{
    d->types_seen = d->types_seen_per_network[0] | d->types_seen_per_network[1] | d->types_seen_loopback;
}

// in_callback is raised around the callback, so stop, delete and configure_domain called from
// inside it find it nonzero and refuse. Without a callback nothing happens.
void report(db_browse_tree_t* tree, db_browse_device_t* d, int value)
{
    if (tree->changed != nullptr)
    {
        const db_browse_change_t change { DB_BROWSE_CHANGE_KIND_DEVICE, d };
        ++tree->in_callback;
        tree->changed(tree->owner, &change, value);
        --tree->in_callback;
    }
}

// The array is kept sorted by strcasecmp, so the scan stops at the first name greater than the new
// one and inserts there. For example, with "alpha" and "gamma" present, "Beta" passes "alpha",
// stops at "gamma" with at 1, and "gamma" moves to index 2. A match returns the existing node with
// created left false.
aud_error_t findOrAdd(db_browse_tree_t* tree, const char* name, db_browse_device_t** out, bool* created)
{
    *created = false;
    if (name == nullptr || name[0] == '\0')
        return AUD_ERR_INVALIDPARAMETER;
    uint32_t at = tree->count;
    for (uint32_t i = 0; i < tree->count; ++i)
    {
        const int c = strcasecmp(tree->devices[i]->name, name);
        if (c == 0)
        {
            *out = tree->devices[i];
            return AUD_SUCCESS;
        }
        if (c > 0)
        {
            at = i;
            break;
        }
    }
    // Over-long names are rejected rather than truncated, so a stored name always matches later
    // case-insensitive lookups exactly. The check runs only on insertion.
    if (std::strlen(name) >= DB_BROWSE_NAME_SIZE)
        return AUD_ERR_INVALIDPARAMETER;
    // Growth doubles the capacity (8, then 16 and so on) through a fresh calloc and copy. On
    // failure the old array and count stay untouched.
    if (tree->count == tree->capacity)
    {
        const uint32_t cap = tree->capacity * 2;
        auto** grown = static_cast<db_browse_device_t**>(std::calloc(cap, sizeof(db_browse_device_t*)));
        if (grown == nullptr)
            return AUD_ERR_NOMEMORY;
        std::memcpy(grown, tree->devices, tree->count * sizeof(db_browse_device_t*));
        std::free(tree->devices);
        tree->devices = grown;
        tree->capacity = cap;
    }
    auto* d = static_cast<db_browse_device_t*>(std::calloc(1, sizeof(db_browse_device_t)));
    if (d == nullptr)
        return AUD_ERR_NOMEMORY;
    d->tree = tree;
    aud_strlcpy(d->name, name, sizeof d->name);
    // Shifts the tail from at up by one slot; when at equals count, nothing is moved.
    std::memmove(tree->devices + at + 1, tree->devices + at, (tree->count - at) * sizeof(db_browse_device_t*));
    tree->devices[at] = d;
    ++tree->count;
    *out = d;
    *created = true;
    return AUD_SUCCESS;
}

// A full scan without the early stop; -1 covers both a null name and an absent one.
int findIndex(const db_browse_tree_t* tree, const char* name)
{
    if (name == nullptr)
        return -1;
    for (uint32_t i = 0; i < tree->count; ++i)
        if (strcasecmp(tree->devices[i]->name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Compares raw bytes, so any byte difference, padding included, counts as a change. Returns true
// only when the value was copied, and callers OR these results into one change flag.
template <typename T>
bool store(T& field, const T& value)
{
    if (std::memcmp(&field, &value, sizeof(T)) == 0)
        return false;
    std::memcpy(&field, &value, sizeof(T));
    return true;
}

// The value is truncated to size in tmp before the comparison, so two long values that agree up to
// size report no change. Null is stored as the empty string. size must not exceed tmp's
// DB_BROWSE_ROUTER_INFO_SIZE.
bool storeText(char* field, size_t size, const char* value)
{
    char tmp[DB_BROWSE_ROUTER_INFO_SIZE] = {};
    aud_strlcpy(tmp, value != nullptr ? value : "", size);
    if (std::strcmp(field, tmp) == 0)
        return false;
    aud_strlcpy(field, tmp, size);
    return true;
}

aud_error_t finishUpdate(db_browse_tree_t* tree, db_browse_device_t* d, bool created, bool change, uint32_t type,
                         uint32_t* changed)
{
    // change_type is set only for the duration of the report, so the callback can tell which type
    // caused it; it is reset to 0 afterwards.
    d->change_type = type;
    // The caller's changed flag is only ever set here, never cleared, so it can gather results
    // over several updates.
    if (change && changed != nullptr)
        *changed = 1;
    // A report is made even when nothing changed, as DB_BROWSE_CHANGE_UNCHANGED.
    report(tree, d, change ? (created ? DB_BROWSE_CHANGE_ADDED : DB_BROWSE_CHANGE_CHANGED)
                           : DB_BROWSE_CHANGE_UNCHANGED);
    d->change_type = 0;
    return AUD_SUCCESS;
}

// The slot of the node for a withdrawal, or null when nothing is withdrawn.
db_browse_device_t* withdraw(db_browse_tree_t* tree, uint32_t network, const char* name, uint32_t type,
                             int* index)
{
    *index = findIndex(tree, name);
    if (*index < 0)
        return nullptr;
    db_browse_device_t* d = tree->devices[*index];
    uint32_t* slot = slotFor(d, network);
    // Nothing is withdrawn when that network never announced the type, so a repeated loss is
    // ignored. Bits held in other networks' slots keep the node.
    if ((*slot & type) == 0)
        return nullptr;
    *slot &= ~type;
    recompute(d);
    return d;
}

void finishWithdraw(db_browse_tree_t* tree, db_browse_device_t* d, int index, uint32_t type, uint32_t* changed)
{
    // The target name is kept while any type is still seen.
    if (d->types_seen == 0)
        d->target_name[0] = '\0';
    d->change_type = type;
    if (changed != nullptr)
        *changed = 1;
    // Once no type is seen on any network, the node leaves the array before the removal report, so
    // the callback sees a tree without it. The node is then freed, so the callback must not keep
    // the pointer.
    if (d->types_seen == 0)
    {
        std::memmove(tree->devices + index, tree->devices + index + 1,
                     (tree->count - static_cast<uint32_t>(index) - 1) * sizeof(db_browse_device_t*));
        --tree->count;
        report(tree, d, DB_BROWSE_CHANGE_REMOVED);
        std::free(d);
        return;
    }
    report(tree, d, DB_BROWSE_CHANGE_CHANGED);
    d->change_type = 0;
}

// Finds or adds the node and marks the type in the network's slot.
aud_error_t beginUpdate(db_browse_tree_t* tree, uint32_t network, const char* name, uint32_t type,
                        db_browse_device_t** d, bool* created, bool* change)
{
    *change = false;
    if (tree == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    const aud_error_t e = findOrAdd(tree, name, d, created);
    if (e != AUD_SUCCESS)
        return e;
    uint32_t* slot = slotFor(*d, network);
    // Only a newly set bit marks a change here; field changes are added by the caller.
    if ((*slot & type) == 0)
    {
        *slot |= type;
        recompute(*d);
        *change = true;
    }
    return AUD_SUCCESS;
}

} // namespace

const db_browse_type_info_t* db_browse_type_info(unsigned index)
{
    // Returns null for an index past the table.
    return index < DB_BROWSE_TYPE_COUNT ? &typeTable[index] : nullptr;
}

uint32_t db_browse_types_dnssd_count(db_browse_types_t types)
{
    // Counts the DNS-SD types the mask selects; a mask with three such bits gives 3.
    return static_cast<uint32_t>(__builtin_popcount(types & DB_BROWSE_TYPES_DNSSD));
}

// Tree.

aud_error_t db_browse_tree_init(db_browse_tree_t* tree, db_browse_t* owner, const db_browse_config_t* config,
                                uint32_t types)
{
    if (tree == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Zeroing also clears the count, the changed callback and in_callback. If the calloc below
    // fails, devices stays null, which clear and fini both accept.
    std::memset(tree, 0, sizeof *tree);
    tree->owner = owner;
    tree->config = config;
    tree->types = types;
    tree->capacity = 8;
    tree->devices = static_cast<db_browse_device_t**>(std::calloc(tree->capacity, sizeof(db_browse_device_t*)));
    return tree->devices != nullptr ? AUD_SUCCESS : AUD_ERR_NOMEMORY;
}

aud_error_t db_browse_tree_new(db_browse_t* owner, const db_browse_config_t* config, uint32_t types,
                               db_browse_tree_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    auto* tree = static_cast<db_browse_tree_t*>(std::calloc(1, sizeof(db_browse_tree_t)));
    if (tree == nullptr)
        return AUD_ERR_NOMEMORY;
    // On init failure the tree itself is freed and *out stays null.
    const aud_error_t e = db_browse_tree_init(tree, owner, config, types);
    if (e != AUD_SUCCESS)
    {
        std::free(tree);
        return e;
    }
    *out = tree;
    return AUD_SUCCESS;
}

void db_browse_tree_delete(db_browse_tree_t* tree)
{
    db_browse_tree_fini(tree);
    std::free(tree);
}

void db_browse_tree_fini(db_browse_tree_t* tree)
{
    if (tree == nullptr)
        return;
    // Frees every node without reporting before the array goes.
    db_browse_tree_clear(tree, 0);
    std::free(tree->devices);
    tree->devices = nullptr;
    tree->capacity = 0;
}

void db_browse_tree_set_owner(db_browse_tree_t* tree, db_browse_t* owner)
{
    if (tree != nullptr)
        tree->owner = owner;
}

void db_browse_tree_set_changed_callback(db_browse_tree_t* tree, db_browse_changed_fn fn)
{
    if (tree != nullptr)
        tree->changed = fn;
}

aud_error_t db_browse_tree_update_media_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                               const char* target, uint16_t port, const media_device_txt_t* v,
                                               uint32_t* changed)
{
    db_browse_device_t* d = nullptr;
    bool created = false;
    bool change = false;
    const aud_error_t e = beginUpdate(tree, network, name, DB_BROWSE_TYPE_MEDIA_DEVICE, &d, &created, &change);
    if (e != AUD_SUCCESS)
        return e;
    // A null TXT stores zero values, so a device resolved without a TXT record loses earlier
    // fields and counts as changed. For example, a first call with port 4440 reports ADDED, and
    // the same call repeated reports UNCHANGED.
    const media_device_txt_t none {};
    if (v == nullptr)
        v = &none;
    change |= storeText(d->target_name, sizeof d->target_name, target);
    change |= store(d->media.port, port);
    change |= store(d->media.arcp_version, v->arcp_version);
    change |= store(d->media.arcp_min_version, v->arcp_min_version);
    change |= store(d->media.router_version, v->router_version);
    change |= storeText(d->media.router_info, sizeof d->media.router_info, v->router_info);
    change |= store(d->media.manufacturer_id, v->manufacturer_id);
    change |= store(d->media.model_id, v->model_id);
    return finishUpdate(tree, d, created, change, DB_BROWSE_TYPE_MEDIA_DEVICE, changed);
}

aud_error_t db_browse_tree_update_conmon_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                                const char* target, uint16_t port, const conmon_device_txt_t* v,
                                                uint32_t* changed)
{
    db_browse_device_t* d = nullptr;
    bool created = false;
    bool change = false;
    const aud_error_t e = beginUpdate(tree, network, name, DB_BROWSE_TYPE_CONMON_DEVICE, &d, &created, &change);
    if (e != AUD_SUCCESS)
        return e;
    const conmon_device_txt_t none {};
    if (v == nullptr)
        v = &none;
    change |= storeText(d->target_name, sizeof d->target_name, target);
    change |= store(d->conmon.port, port);
    change |= store(d->conmon.instance_id.device_id, v->instance_id.device_id);
    change |= store(d->conmon.instance_id.process_id, v->instance_id.process_id);
    change |= store(d->conmon.vendor_id, v->vendor_id);
    // vba is compared and stored as four raw bytes.
    uint8_t vba[4];
    std::memcpy(vba, v->vba, 4);
    if (std::memcmp(d->conmon.vba, vba, 4) != 0)
    {
        std::memcpy(d->conmon.vba, vba, 4);
        change = true;
    }
    change |= store(d->conmon.manufacturer_id, v->manufacturer_id);
    change |= store(d->conmon.model_id, v->model_id);
    change |= store(d->conmon.channels, v->channels);
    return finishUpdate(tree, d, created, change, DB_BROWSE_TYPE_CONMON_DEVICE, changed);
}

void db_browse_tree_remove_media_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                        uint32_t* changed)
{
    if (tree == nullptr)
        return;
    int index = -1;
    db_browse_device_t* d = withdraw(tree, network, name, DB_BROWSE_TYPE_MEDIA_DEVICE, &index);
    if (d == nullptr)
        return;
    // Media fields are zeroed only when no network still announces the media type.
    if ((d->types_seen & DB_BROWSE_TYPE_MEDIA_DEVICE) == 0)
        std::memset(&d->media, 0, sizeof d->media);
    finishWithdraw(tree, d, index, DB_BROWSE_TYPE_MEDIA_DEVICE, changed);
}

void db_browse_tree_remove_conmon_device(db_browse_tree_t* tree, uint32_t network, const char* name,
                                         uint32_t* changed)
{
    if (tree == nullptr)
        return;
    int index = -1;
    db_browse_device_t* d = withdraw(tree, network, name, DB_BROWSE_TYPE_CONMON_DEVICE, &index);
    if (d == nullptr)
        return;
    // Conmon fields are zeroed only when no network still announces the conmon type; the vendor
    // and instance id accessors then return null.
    if ((d->types_seen & DB_BROWSE_TYPE_CONMON_DEVICE) == 0)
        std::memset(&d->conmon, 0, sizeof d->conmon);
    finishWithdraw(tree, d, index, DB_BROWSE_TYPE_CONMON_DEVICE, changed);
}

void db_browse_tree_clear(db_browse_tree_t* tree, int reportRemovals)
{
    if (tree == nullptr || tree->devices == nullptr)
        return;
    // Take the nodes off first: a callback sees a consistent, empty tree.
    const uint32_t n = tree->count;
    db_browse_device_t** nodes = tree->devices;
    auto** fresh = static_cast<db_browse_device_t**>(std::calloc(tree->capacity, sizeof(db_browse_device_t*)));
    if (fresh != nullptr)
        tree->devices = fresh;
    tree->count = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        nodes[i]->change_type = 0;
        // Each removal report comes before its node is freed, and the callback sees count 0
        // throughout.
        if (reportRemovals)
            report(tree, nodes[i], DB_BROWSE_CHANGE_REMOVED);
        std::free(nodes[i]);
        nodes[i] = nullptr;
    }
    if (fresh != nullptr)
        std::free(nodes);
}

uint32_t db_browse_tree_get_count(const db_browse_tree_t* tree)
{
    return tree != nullptr ? tree->count : 0;
}

db_browse_device_t* db_browse_tree_get_device(const db_browse_tree_t* tree, uint32_t index)
{
    return tree != nullptr && index < tree->count ? tree->devices[index] : nullptr;
}

// Accessors.

const char* db_browse_device_get_name(const db_browse_device_t* d)
{
    return d != nullptr ? d->name : nullptr;
}

const char* db_browse_device_get_target_name(const db_browse_device_t* d)
{
    return d != nullptr ? d->target_name : nullptr;
}

const aud_instance_id_t* db_browse_device_get_instance_id(const db_browse_device_t* d)
{
    // Null unless some network has announced the conmon type.
    return d != nullptr && (d->types_seen & DB_BROWSE_TYPE_CONMON_DEVICE) != 0 ? &d->conmon.instance_id : nullptr;
}

const aud_id64_t* db_browse_device_get_vendor_id(const db_browse_device_t* d)
{
    // A zero vendor id also gives null, so callers cannot tell "no conmon" from "no vendor".
    return d != nullptr && (d->types_seen & DB_BROWSE_TYPE_CONMON_DEVICE) != 0 && !aud_id64_is_zero(&d->conmon.vendor_id)
               ? &d->conmon.vendor_id
               : nullptr;
}

// Browse object.

void db_browse_config_init(db_browse_config_t* c)
{
    if (c == nullptr)
        return;
    // Defaults are one network, every network in the mask, loopback accepted and a 30 second
    // resolve time-out.
    std::memset(c, 0, sizeof *c);
    c->network_count = 1;
    c->network_mask = 0xffffffffu;
    c->accept_loopback = 1;
    c->resolve_timeout_sec = 30;
}

aud_error_t db_browse_new(aud_env_t* env, db_browse_types_t types, db_browse_t** out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *out = nullptr;
    // At least one of the low eight type bits must be set.
    if ((types & 0xffu) == 0)
        return AUD_ERR_INVALIDPARAMETER;
    auto* b = static_cast<db_browse_t*>(std::calloc(1, sizeof(db_browse_t)));
    if (b == nullptr)
        return AUD_ERR_NOMEMORY;
    b->env = env;
    b->types = types;
    b->dnssd_type_count = db_browse_types_dnssd_count(types);
    db_browse_config_init(&b->config);
    aud_error_t e = db_browse_tree_init(&b->tree, b, &b->config, types);
    // With a core, the component and both lookup clients are built, and the domain is set later by
    // startBrowse. Without one, the ad-hoc domain is configured at once with flags 5 and
    // capabilities 1, which set the bit-0 flag and capability that configure_domain tests.
    wapi_core_t* core = env != nullptr ? wapi_env_get_core(env) : nullptr;
    if (e == AUD_SUCCESS && core != nullptr)
    {
        b->component = wapi_core_component_create(core, b, nullptr, nullptr);
        if (b->component == nullptr)
            e = AUD_ERR_NOMEMORY;
        if (e == AUD_SUCCESS)
            e = ddp_device_lookup_client_new(env, b->component, &b->device_lookup);
        if (e == AUD_SUCCESS)
            e = ddp_sdp_lookup_client_new(env, b->component, &b->sdp_lookup);
    }
    else if (e == AUD_SUCCESS)
    {
        e = db_browse_configure_domain(b, wapi_domain_id_adhoc(), 5, 1);
    }
    if (e != AUD_SUCCESS)
    {
        // Delete tears down whatever was built before the failure.
        db_browse_delete(b);
        return e;
    }
    *out = b;
    return AUD_SUCCESS;
}

void db_browse_delete(db_browse_t* b)
{
    // Inside a callback this returns without doing anything, and the object stays alive.
    if (b == nullptr || b->tree.in_callback != 0)
        return;
    db_browse_stop(b);
    db_adhoc_browse_delete(b->adhoc);
    b->adhoc = nullptr;
    ddp_sdp_lookup_client_delete(b->sdp_lookup);
    ddp_device_lookup_client_delete(b->device_lookup);
    db_browse_tree_fini(&b->tree);
    if (b->component != nullptr)
        wapi_core_component_delete(b->component);
    std::free(b);
}

void db_browse_set_context(db_browse_t* b, void* context)
{
    if (b != nullptr)
        b->context = context;
}

void* db_browse_get_context(const db_browse_t* b)
{
    return b != nullptr ? b->context : nullptr;
}

void db_browse_set_changed_callback(db_browse_t* b, db_browse_changed_fn fn)
{
    if (b != nullptr)
        db_browse_tree_set_changed_callback(&b->tree, fn);
}

aud_error_t db_browse_set_vendor_id_filter(db_browse_t* b, const aud_id64_t* id)
{
    if (b == nullptr)
        return AUD_SUCCESS;
    // The filter is kept so startBrowse can apply it again to a rebuilt ad-hoc browse, and is
    // forwarded at once if one exists. Always succeeds, even for a null browse.
    b->vendor_filter = id != nullptr ? 1 : 0;
    if (id != nullptr)
        b->vendor_id = *id;
    if (b->adhoc != nullptr)
        db_adhoc_browse_set_vendor_id_filter(b->adhoc, id);
    return AUD_SUCCESS;
}

aud_error_t db_browse_set_max_sockets(db_browse_t* b, uint32_t count)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->started)
        return AUD_ERR_INVALIDSTATE;
    // With reserved types set, one socket is set aside for them. The rest must exceed the DNS-SD
    // type count, leaving at least one socket for resolves. For example, with three DNS-SD types,
    // 4 is stored as 4, but with reserved types 4 becomes 3 and is rejected.
    if ((b->types & DB_BROWSE_TYPES_RESERVED) != 0)
    {
        if (count == 0)
            return AUD_ERR_INVALIDPARAMETER;
        --count;
    }
    if (count <= b->dnssd_type_count)
        return AUD_ERR_INVALIDPARAMETER;
    b->max_sockets = count;
    return AUD_SUCCESS;
}

namespace
{

aud_error_t startBrowse(db_browse_t* b)
{
    if (!b->config_set)
    {
        db_browse_config_init(&b->config);
        b->config_set = 1;
    }
    if (b->config.network_count < 1 || b->config.network_count > DB_BROWSE_NETWORKS_MAX)
        return AUD_ERR_INVALIDPARAMETER;
    // Reconfiguring from the component deletes and rebuilds the ad-hoc browse and clears the tree.
    // That is why the vendor filter and socket limit are forwarded afterwards.
    if (b->component != nullptr)
    {
        const wapi_domain_id_t* id = wapi_core_component_get_domain_id(b->component);
        const aud_error_t e =
            db_browse_configure_domain(b, id, wapi_core_component_get_domain_flags(b->component),
                                       wapi_core_component_get_domain_capabilities(b->component));
        if (e != AUD_SUCCESS)
            return e;
    }
    if (b->adhoc != nullptr)
    {
        db_adhoc_browse_set_vendor_id_filter(b->adhoc, b->vendor_filter ? &b->vendor_id : nullptr);
        if (b->max_sockets != 0)
        {
            const aud_error_t e = db_adhoc_browse_set_max_sockets(b->adhoc, b->max_sockets);
            if (e != AUD_SUCCESS)
                return e;
        }
        const aud_error_t e = db_adhoc_browse_start_config(b->adhoc, &b->config, 0);
        if (e != AUD_SUCCESS)
            return e;
    }
    // started is set only after every step succeeded, and component events are enabled last.
    b->started = 1;
    if (b->component != nullptr)
        wapi_core_component_enable_events(b->component, 1);
    return AUD_SUCCESS;
}

} // namespace

aud_error_t db_browse_start_config(db_browse_t* b, const db_browse_config_t* config)
{
    if (b == nullptr || config == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->started)
        return AUD_ERR_INVALIDSTATE;
    // The config is checked before it is copied, so a rejected config leaves the previous one in
    // place.
    if (config->network_count < 1 || config->network_count > DB_BROWSE_NETWORKS_MAX)
        return AUD_ERR_INVALIDPARAMETER;
    b->config = *config;
    b->config_set = 1;
    return startBrowse(b);
}

aud_error_t db_browse_start(db_browse_t* b)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->started)
        return AUD_ERR_INVALIDSTATE;
    return startBrowse(b);
}

aud_error_t db_browse_stop(db_browse_t* b)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->tree.in_callback != 0)
        return AUD_ERR_INVALIDSTATE;
    // The tree is cleared without reports even when the browse was never started.
    db_browse_tree_clear(&b->tree, 0);
    if (b->component != nullptr)
        wapi_core_component_enable_events(b->component, 0);
    if (b->started)
    {
        if (b->adhoc != nullptr)
            db_adhoc_browse_stop(b->adhoc, 0);
        b->started = 0;
    }
    return AUD_SUCCESS;
}

aud_error_t db_browse_configure_domain(db_browse_t* b, const wapi_domain_id_t* id, uint32_t flags,
                                       uint32_t capabilities)
{
    if (b == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (b->tree.in_callback != 0)
        return AUD_ERR_INVALIDSTATE;
    // A null id stores an all-zero domain id.
    if (id != nullptr)
        b->domain_id = *id;
    else
        std::memset(&b->domain_id, 0, sizeof b->domain_id);
    b->domain_flags = flags;
    b->domain_capabilities = capabilities;
    // Every reconfiguration empties the tree and drops the ad-hoc browse, so discovery starts
    // again from nothing.
    db_browse_tree_clear(&b->tree, 0);
    if (b->adhoc != nullptr)
    {
        db_adhoc_browse_delete(b->adhoc);
        b->adhoc = nullptr;
    }
    // Without capability bit 0, no ad-hoc browse is built and the call still succeeds.
    if ((capabilities & 1u) == 0)
        return AUD_SUCCESS;
    // An ad-hoc browse is built only when flag bit 0 is set and the types share a bit with 0x3D, a
    // mask that leaves out bit 1.
    if ((flags & 1u) != 0 && (b->types & 0x3Du) != 0)
    {
        const aud_error_t e = db_adhoc_browse_new(b->env, b->types, &b->tree, &b->adhoc);
        if (e != AUD_SUCCESS)
        {
            dt_log_printf(logOf(b), AUD_LOG_WARNING, "%s: Error constructing Adhoc browsing : %d\n",
                           "db_browse_configure_domain", e);
            db_adhoc_browse_delete(b->adhoc);
            b->adhoc = nullptr;
            // On failure the stored domain id is zeroed as well.
            std::memset(&b->domain_id, 0, sizeof b->domain_id);
            return e;
        }
        db_adhoc_browse_set_owner(b->adhoc, b);
        db_adhoc_browse_set_accept_port_zero(b->adhoc, b->accept_port_zero);
    }
    return AUD_SUCCESS;
}

aud_env_t* db_browse_get_env(const db_browse_t* b)
{
    return b != nullptr ? b->env : nullptr;
}

wapi_domain_id_t db_browse_get_domain_id(const db_browse_t* b)
{
    // Falls back to the ad-hoc domain id when there is no component or it returns none.
    if (b != nullptr && b->component != nullptr)
    {
        const wapi_domain_id_t* id = wapi_core_component_get_domain_id(b->component);
        if (id != nullptr)
            return *id;
    }
    return *wapi_domain_id_adhoc();
}

uint32_t db_browse_get_domain_state(const db_browse_t* b)
{
    // Without a component the state is always WAPI_DOMAIN_STATE_NOT_CONNECTED.
    return b != nullptr && b->component != nullptr ? wapi_core_component_get_domain_state(b->component)
                                                   : WAPI_DOMAIN_STATE_NOT_CONNECTED;
}
