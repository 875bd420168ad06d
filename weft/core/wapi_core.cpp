/*
 * Keeps a core's components on an intrusive list, gives each a free id and a DDP channel, and
 * passes the core's domain info and state to them as events. The core's callbacks supply domain
 * info, state, mode, transport and addresses; when a callback is missing, the code falls back to
 * ad-hoc defaults or an error. Notification walks raise the core's announcing count, so a
 * component deleted from inside an event callback is only marked, and endWalk frees it once the
 * last walk ends. wapi_core_init must run before any component is created, and wapi_core_fini
 * refuses while components remain or a walk runs. The C wrappers catch all exceptions and map null
 * arguments to zero, null or INVALIDPARAMETER.
 */
#include "weft/core/wapi_component.h"

#include <cstring>
#include <new>

namespace
{

// Upper bound for every component id; wapi_core_set_id_range clamps the last id of its range to
// it.
constexpr uint16_t maxComponentId = 0x7fff;

// All sixteen bytes set; the core falls back to this id, and it is the only id a component may pin
// itself to.
const wapi_domain_id_t adhocId = { { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff } };

wapi_domain_info_t defaultInfo()
{
    // Used when the core has no domain_info callback or the callback fails, so such a component
    // starts in the ad-hoc domain with the default masks.
    return { adhocId, WAPI_DEFAULT_CAPABILITY_MASK, WAPI_DEFAULT_FLAGS };
}

wapi_domain_info_t coreInfo(const wapi_core_t* core, void* argument)
{
    wapi_domain_info_t info {};
    // info is zeroed first, so a callback that fills only some fields leaves the rest zero; any
    // result but AUD_SUCCESS discards what it wrote and gives the defaults.
    if (core != nullptr && core->callbacks.domain_info != nullptr &&
        core->callbacks.domain_info(core->callbacks.user_data, argument, &info) == AUD_SUCCESS)
        return info;
    return defaultInfo();
}

uint32_t coreState(const wapi_core_t* core, void* argument)
{
    // With no core, or no domain_state callback, a component reports not connected.
    if (core != nullptr && core->callbacks.domain_state != nullptr)
        return static_cast<uint32_t>(core->callbacks.domain_state(core->callbacks.user_data, argument));
    return WAPI_DOMAIN_STATE_NOT_CONNECTED;
}

int coreMode(const wapi_core_t* core)
{
    // Unlike coreInfo and coreState, this does not test core for null; its only caller, the
    // constructor, has already rejected a null core.
    if (core->callbacks.mode != nullptr)
        return core->callbacks.mode(core->callbacks.user_data);
    return WAPI_MODE_DEFAULT;
}

wapi_core_component* componentOf(const aud_list_node_t* node)
{
    // Valid because the constructor sets each node's owner to its component with
    // aud_list_node_init.
    return static_cast<wapi_core_component*>(node->owner);
}

bool idInUse(const wapi_core_t* core, uint16_t id)
{
    // Scans every listed component, including those marked for deletion, so a pending component's
    // id stays taken until endWalk frees it.
    for (const aud_list_node_t* n = core->components.first; n != nullptr; n = n->next)
        if (componentOf(n)->id == id)
            return true;
    return false;
}

// The lowest free id from next on, wrapping to first + 1 after last. The
// search visits each id of the range at most once, so a degenerate range
// (next beyond last, or last below first) ends at once without an id.
uint16_t allocateId(const wapi_core_t* core)
{
    // Example: with first 10 and last 14, next_id is 11 and span is 4. The loop checks 11, 12, 13
    // and 14; if all are taken, the step after 14 goes back to 11, which equals next_id, and the
    // search returns 0.
    const uint16_t first = core->first_id;
    const uint16_t last = core->last_id;
    const uint32_t span = last >= first ? static_cast<uint32_t>(last - first) : 0u;
    uint16_t id = core->next_id;
    for (uint32_t tries = 0; tries <= span; ++tries)
    {
        // first itself is never handed out and 0 means failure, so with the default range of 0 to
        // 0x7fff ids start at 1.
        if (id != 0 && id != first && id <= last && !idInUse(core, id))
            return id;
        id = id >= last ? static_cast<uint16_t>(first + 1) : static_cast<uint16_t>(id + 1);
        // next_id is not advanced on success, so each allocation restarts from it and takes the
        // lowest free id at or above it.
        if (id == core->next_id)
            break;
    }
    return 0;
}

void beginWalk(wapi_core_t* core)
{
    // The count nests, so a notification run from inside an event callback, or from
    // wapi_core_component_set_domain, adds to it instead of ending the outer walk early.
    core->announcing++;
}

// Destroys the components deleted during the walk once no walk runs.
void endWalk(wapi_core_t* core)
{
    // Only the outermost walk sweeps; an inner one returns while the count is still positive.
    if (--core->announcing > 0)
        return;
    aud_list_node_t* n = core->components.first;
    while (n != nullptr)
    {
        // next is read first because delete runs the destructor, which unlinks n.
        aud_list_node_t* next = n->next;
        wapi_core_component* c = componentOf(n);
        if (c->delete_pending)
            delete c;
        n = next;
    }
}

} // namespace

const wapi_domain_id_t* wapi_domain_id_adhoc(void)
{
    return &adhocId;
}

int wapi_domain_id_is_adhoc(const wapi_domain_id_t* id)
{
    return id != nullptr && aud_id128_compare(id, &adhocId) == 0;
}

// Classes.

void wapi_component_common::set_id(uint16_t newId)
{
    id = newId;
    // The channel's component_id is the source id stamped on outgoing packets, so it must follow
    // the component's id.
    if (channel)
        channel->component_id = newId;
}

wapi_core_component::wapi_core_component(wapi_core_t* owner) : core(owner)
{
    // env is set only by wapi_core_init and cleared by wapi_core_fini, so this rejects a core that
    // was never initialised or is already finished.
    if (core == nullptr || core->env == nullptr)
        throw wapi_component_error(AUD_ERR_INVALIDPARAMETER, "component without an initialised core");
    mode = coreMode(core);
    info = coreInfo(core, nullptr);
    domain_state = coreState(core, nullptr);
    aud_list_node_init(&node, this);
    const uint16_t found = allocateId(core);
    if (found == 0)
        throw wapi_component_error(AUD_ERR_NOMEMORY, "no free component id");
    id = found;
    // A core without a transport callback gives the channel a null transport; its sends and
    // begin_packet then return NOTINITIALISED.
    wapi_ddp_transport_t* transport =
        core->callbacks.transport != nullptr ? core->callbacks.transport(core->callbacks.user_data) : nullptr;
    wapi_ddp_demux_component* raw = wapi_ddp_demux_component_create(transport, id);
    if (raw == nullptr)
        throw std::bad_alloc();
    // The deleter runs on raw even when the owner's own allocation throws.
    channel = std::shared_ptr<wapi_ddp_demux_component>(raw, wapi_ddp_demux_component_delete);
    // Registered last, so a construction that throws leaves nothing behind.
    aud_list_push_back(&core->components, &node);
}

wapi_core_component::~wapi_core_component()
{
    // Unlinks the component, so later walks, id searches and wapi_core_fini's count no longer see
    // it.
    aud_list_remove(&node);
    // A packet being demultiplexed keeps the channel alive; it must not
    // reach this component's owner any more.
    if (channel)
        channel->set_receive_callback(nullptr, nullptr);
}

aud_error_t wapi_core_component::get_domain_address(int which, aud_sockaddr_t* out) const
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // A detached component has a null core, so it reports NOTCONN instead of calling into a core
    // it has left.
    if (core == nullptr || core->callbacks.address == nullptr)
        return AUD_ERR_NOTCONN;
    return core->callbacks.address(core->callbacks.user_data, which, out);
}

void wapi_core_component::init(void* ctx, wapi_component_event_fn eventCallback, wapi_ddp_receive_fn packetCallback)
{
    context = ctx;
    event_callback = eventCallback;
    // The packet callback gets ctx as its context too, so both callbacks share one context.
    if (channel)
        channel->set_receive_callback(packetCallback, ctx);
}

void wapi_core_component::deliver(uint32_t type)
{
    if (!events_enabled || event_callback == nullptr || delete_pending)
        return;
    // The event is built from the component's current info and state, so callers must update those
    // fields before calling.
    const wapi_component_event_t event { type, info.id, info.capability_mask, info.flags, domain_state };
    event_callback(this, &event);
}

int wapi_core_component::apply_domain(const wapi_domain_info_t& next)
{
    // Only the id decides: a new domain with the same id leaves the flags and capability mask to
    // the caller.
    if (aud_id128_compare(&info.id, &next.id) == 0)
        return 0;
    // While the CHANGING event runs, is_domain_changing reports 1 and info still holds the old
    // domain, while the event carries the next one.
    domain_changing = true;
    // These are the same conditions as in deliver, written out here because this event takes its
    // fields from next, not from info.
    if (events_enabled && event_callback != nullptr && !delete_pending)
    {
        const wapi_component_event_t event { WAPI_COMPONENT_EVENT_DOMAIN_CHANGING, next.id, next.capability_mask,
                                             next.flags, domain_state };
        event_callback(this, &event);
    }
    // Replaces the flags and capability mask too, so after a return of 1 the caller sends no
    // separate flag or capability events.
    info = next;
    domain_changing = false;
    deliver(WAPI_COMPONENT_EVENT_DOMAIN_CHANGED);
    return 1;
}

void wapi_core_component::detach()
{
    // Afterwards the component lives outside any core: deleting it is no longer deferred, and its
    // channel's sends return NOTINITIALISED because the transport is null.
    aud_list_remove(&node);
    core = nullptr;
    events_enabled = false;
    if (channel)
        channel->transport = nullptr;
}

// Core.

aud_error_t wapi_core_init(wapi_core_t* core, aud_env_t* env, const wapi_core_callbacks_t* callbacks)
{
    if (core == nullptr || env == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // Zeroing sets announcing to 0 and clears any callbacks that are not given.
    std::memset(core, 0, sizeof *core);
    core->env = env;
    aud_list_init(&core->components);
    if (callbacks != nullptr)
        core->callbacks = *callbacks;
    // Count 0 means the range runs up to maxComponentId: first 0, next 1, last 0x7fff.
    wapi_core_set_id_range(core, 0, 0);
    // Lets wapi_env_get_core find this core from the env.
    aud_env_set_user_data(env, core, nullptr);
    return AUD_SUCCESS;
}

aud_error_t wapi_core_fini(wapi_core_t* core)
{
    if (core == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    if (core->components.count != 0 || core->announcing != 0)
        return AUD_ERR_INVALIDSTATE;
    // Clears the env's user data only while it still points at this core, so another core's
    // registration survives.
    if (core->env != nullptr && aud_env_get_user_data(core->env) == core)
        aud_env_set_user_data(core->env, nullptr, nullptr);
    core->env = nullptr;
    return AUD_SUCCESS;
}

wapi_core_t* wapi_env_get_core(const aud_env_t* env)
{
    return static_cast<wapi_core_t*>(aud_env_get_user_data(env));
}

uint16_t wapi_core_set_id_range(wapi_core_t* core, uint16_t first, uint16_t count)
{
    if (core == nullptr)
        return 0;
    // Example: first 10 with count 5 gives last 14; first 0x7ff0 with count 0x100 computes 0x80ef,
    // which is clamped to 0x7fff.
    uint16_t last = count == 0 ? maxComponentId : static_cast<uint16_t>(first + count - 1);
    if (last > maxComponentId)
        last = maxComponentId;
    core->first_id = first;
    // The search starts after first because allocateId never hands out first.
    core->next_id = static_cast<uint16_t>(first + 1);
    core->last_id = last;
    // This is the number of ids allocateId can give: with first 10 and last 14, the four ids 11 to
    // 14.
    return last >= first ? static_cast<uint16_t>(last - first) : 0;
}

void wapi_core_shift_ids(wapi_core_t* core, int offset)
{
    if (core == nullptr)
        return;
    for (aud_list_node_t* n = core->components.first; n != nullptr; n = n->next)
    {
        wapi_core_component* c = componentOf(n);
        // The sum wraps modulo 65536, so id 2 with offset -3 becomes 0xffff; set_id keeps each
        // channel's source id in step.
        c->set_id(static_cast<uint16_t>(c->id + offset));
    }
}

wapi_core_component* wapi_core_find_component(const wapi_core_t* core, uint16_t id)
{
    if (core == nullptr)
        return nullptr;
    for (const aud_list_node_t* n = core->components.first; n != nullptr; n = n->next)
    {
        wapi_core_component* c = componentOf(n);
        // Components marked for deletion are hidden here, although they stay on the list until
        // endWalk.
        if (c->id == id && !c->delete_pending)
            return c;
    }
    return nullptr;
}

void wapi_core_notify_domain_change(wapi_core_t* core, void* argument)
{
    if (core == nullptr)
        return;
    // Info is read once before the walk, so every component is compared against the same values.
    const wapi_domain_info_t info = coreInfo(core, argument);
    beginWalk(core);
    // Deletions during the walk only mark components, so every node stays
    // on the list until endWalk.
    for (aud_list_node_t* n = core->components.first; n != nullptr; n = n->next)
    {
        wapi_core_component* c = componentOf(n);
        // Components pinned by wapi_core_component_set_domain keep their own domain.
        if (c->delete_pending || !c->follows_core)
            continue;
        // A changed id has already replaced the whole info and sent its own events, so only an
        // unchanged id goes on to compare flags and capabilities.
        if (c->apply_domain(info) != 0)
            continue;
        if (c->info.flags != info.flags)
        {
            // Each field is stored before its event, so the event carries the new value.
            c->info.flags = info.flags;
            c->deliver(WAPI_COMPONENT_EVENT_FLAGS);
        }
        if (c->info.capability_mask != info.capability_mask)
        {
            c->info.capability_mask = info.capability_mask;
            c->deliver(WAPI_COMPONENT_EVENT_CAPABILITIES);
        }
    }
    endWalk(core);
}

void wapi_core_notify_domain_state(wapi_core_t* core, void* argument)
{
    if (core == nullptr)
        return;
    const uint32_t state = coreState(core, argument);
    beginWalk(core);
    for (aud_list_node_t* n = core->components.first; n != nullptr; n = n->next)
    {
        wapi_core_component* c = componentOf(n);
        // Only components whose state differs get an event, so repeating a notification with the
        // same state is silent.
        if (c->delete_pending || c->domain_state == state)
            continue;
        c->domain_state = state;
        c->deliver(WAPI_COMPONENT_EVENT_DOMAIN_STATE);
    }
    endWalk(core);
}

unsigned wapi_core_detach_components(wapi_core_t* core)
{
    if (core == nullptr)
        return 0;
    unsigned count = 0;
    // detach unlinks the first node each time, so the loop advances by removal and ends with an
    // empty list; the components themselves are not freed.
    while (aud_list_node_t* n = core->components.first)
    {
        componentOf(n)->detach();
        ++count;
    }
    return count;
}

// Components.

wapi_core_component* wapi_core_component_create(wapi_core_t* core, void* context, wapi_component_event_fn event_callback,
                                                wapi_ddp_receive_fn packet_callback)
{
    try
    {
        // A constructor throw, either bad_alloc or wapi_component_error, frees the half-built
        // object and leaves nothing on the core's list.
        auto* c = new wapi_core_component(core);
        // events_enabled starts false, so no event arrives until wapi_core_component_enable_events
        // is called.
        c->init(context, event_callback, packet_callback);
        return c;
    }
    catch (...)
    {
        return nullptr;
    }
}

void wapi_core_component_delete(wapi_core_component* component)
{
    if (component == nullptr)
        return;
    // Events stop at once, even when the destruction itself is deferred.
    component->events_enabled = false;
    // During a walk the node must stay linked for the walk's n->next, so the component is only
    // marked and endWalk deletes it.
    if (component->core != nullptr && component->core->announcing > 0)
    {
        component->delete_pending = true;
        return;
    }
    delete component;
}

aud_error_t wapi_core_component_set_domain(wapi_core_component* component, const wapi_domain_id_t* id)
{
    if (component == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    wapi_domain_info_t next {};
    if (id == nullptr)
    {
        // Null means follow the core again and take its current info; with a null core, coreInfo
        // gives the ad-hoc defaults.
        component->follows_core = true;
        next = coreInfo(component->core, nullptr);
    }
    else
    {
        // Only the ad-hoc id can be pinned, and pinning stops wapi_core_notify_domain_change from
        // updating this component.
        if (!wapi_domain_id_is_adhoc(id))
            return AUD_ERR_NOTSUPPORTED;
        component->follows_core = false;
        next = { *id, WAPI_PINNED_CAPABILITY_MASK, WAPI_PINNED_FLAGS };
    }
    // The events may delete the component: hold deletions like a walk does.
    wapi_core_t* core = component->core;
    if (core != nullptr)
        beginWalk(core);
    // The result is dropped: setting the id the component already has changes nothing, not even
    // its flags or capability mask, and still returns success.
    component->apply_domain(next);
    if (core != nullptr)
        endWalk(core);
    return AUD_SUCCESS;
}

void* wapi_core_component_get_context(const wapi_core_component* component)
{
    // This and the getters below map a null component to null or 0, which a caller cannot tell
    // apart from a real zero value.
    return component != nullptr ? component->get_context() : nullptr;
}

wapi_ddp_component* wapi_core_component_get_ddp_component(const wapi_core_component* component)
{
    return component != nullptr ? component->get_ddp_channel() : nullptr;
}

const wapi_domain_id_t* wapi_core_component_get_domain_id(const wapi_core_component* component)
{
    return component != nullptr ? component->get_domain_id() : nullptr;
}

uint32_t wapi_core_component_get_domain_flags(const wapi_core_component* component)
{
    return component != nullptr ? component->get_domain_flags() : 0;
}

uint32_t wapi_core_component_get_domain_capabilities(const wapi_core_component* component)
{
    return component != nullptr ? component->get_domain_capabilities() : 0;
}

uint32_t wapi_core_component_get_domain_state(const wapi_core_component* component)
{
    return component != nullptr ? component->get_domain_state() : 0;
}

int wapi_core_component_is_domain_changing(const wapi_core_component* component)
{
    return component != nullptr && component->is_domain_changing() ? 1 : 0;
}

int wapi_core_component_get_domain_mode(const wapi_core_component* component)
{
    return component != nullptr ? component->get_mode() : 0;
}

uint16_t wapi_core_component_get_id(const wapi_core_component* component)
{
    return component != nullptr ? component->get_id() : 0;
}

void wapi_core_component_enable_events(wapi_core_component* component, int on)
{
    // A component waiting to be destroyed stays silent.
    if (component != nullptr && !component->delete_pending)
        component->enable_events(on != 0);
}

aud_error_t wapi_core_component_set_id(wapi_core_component* component, uint16_t id)
{
    if (component == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    // The id is stored as given; allocateId's range and in-use checks apply only at construction.
    component->set_id(id);
    return AUD_SUCCESS;
}

aud_error_t wapi_core_component_get_domain_address(const wapi_core_component* component, int which,
                                                   aud_sockaddr_t* out)
{
    if (component == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return component->get_domain_address(which, out);
}

// Events.

uint32_t wapi_component_event_get_type(const wapi_component_event_t* event)
{
    // Like the component getters, the event getters map a null event to 0 or null.
    return event != nullptr ? event->type : 0;
}

const wapi_domain_id_t* wapi_component_event_get_domain_id(const wapi_component_event_t* event)
{
    return event != nullptr ? &event->domain_id : nullptr;
}

uint32_t wapi_component_event_get_domain_flags(const wapi_component_event_t* event)
{
    return event != nullptr ? event->flags : 0;
}

uint32_t wapi_component_event_get_domain_capabilities(const wapi_component_event_t* event)
{
    return event != nullptr ? event->capability_mask : 0;
}

uint32_t wapi_component_event_get_domain_state(const wapi_component_event_t* event)
{
    return event != nullptr ? event->domain_state : 0;
}
