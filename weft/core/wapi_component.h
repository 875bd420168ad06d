#pragma once

// The component classes behind the procedural interface of
// weft/wapi_core.h. Constructors throw (std::bad_alloc, or
// wapi_component_error for a failed id allocation); the procedural
// wrappers catch everything.

#include "weft/wapi_core.h"
#include "weft/wapi_ddp.h"

#include <memory>
#include <stdexcept>

class wapi_component_error : public std::runtime_error
{
public:
    wapi_component_error(aud_error_t code, const char* what) : std::runtime_error(what), code(code) {}
    aud_error_t code;
};

class wapi_component
{
public:
    virtual ~wapi_component() = default;
    virtual void* get_context() const = 0;
    virtual wapi_ddp_component* get_ddp_channel() const = 0;
    virtual const wapi_domain_id_t* get_domain_id() const = 0;
    virtual uint32_t get_domain_flags() const = 0;
    virtual uint32_t get_domain_capabilities() const = 0;
    virtual uint32_t get_domain_state() const = 0;
    virtual bool is_domain_changing() const = 0;
    virtual int get_mode() const = 0;
    virtual uint16_t get_id() const = 0;
    virtual void enable_events(bool on) = 0;
    virtual void set_id(uint16_t id) = 0;
    virtual aud_error_t get_domain_address(int which, aud_sockaddr_t* out) const = 0;
    virtual void init(void* context, wapi_component_event_fn event_callback, wapi_ddp_receive_fn packet_callback) = 0;
};

class wapi_component_common : public wapi_component
{
public:
    void* get_context() const override { return context; }
    wapi_ddp_component* get_ddp_channel() const override { return channel.get(); }
    const wapi_domain_id_t* get_domain_id() const override { return &info.id; }
    uint32_t get_domain_flags() const override { return info.flags; }
    uint32_t get_domain_capabilities() const override { return info.capability_mask; }
    uint32_t get_domain_state() const override { return domain_state; }
    bool is_domain_changing() const override { return domain_changing; }
    int get_mode() const override { return mode; }
    uint16_t get_id() const override { return id; }
    void enable_events(bool on) override { events_enabled = on; }
    void set_id(uint16_t newId) override;

    int mode = WAPI_MODE_DEFAULT;
    uint16_t id = 0;
    void* context = nullptr;
    std::shared_ptr<wapi_ddp_demux_component> channel;
    wapi_domain_info_t info {};
    uint32_t domain_state = WAPI_DOMAIN_STATE_NOT_CONNECTED;
    wapi_component_event_fn event_callback = nullptr;
    bool events_enabled = false;
    bool domain_changing = false;
};

class wapi_core_component : public wapi_component_common
{
public:
    // Registers with the core under a free id and makes the DDP channel.
    explicit wapi_core_component(wapi_core_t* core);
    ~wapi_core_component() override;

    aud_error_t get_domain_address(int which, aud_sockaddr_t* out) const override;
    void init(void* context, wapi_component_event_fn event_callback, wapi_ddp_receive_fn packet_callback) override;

    // Delivers an event unless events are off or the component waits to be
    // destroyed.
    void deliver(uint32_t type);
    // 0 when the id is the component's already; else announces the change
    // (events 0 and 1) and returns 1.
    int apply_domain(const wapi_domain_info_t& next);
    // Off the core and its transport, events off.
    void detach();

    wapi_core_t* core;
    aud_list_node_t node {};
    bool follows_core = true;
    bool delete_pending = false;
};
