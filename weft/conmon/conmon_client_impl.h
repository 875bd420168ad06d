#pragma once

// Inner records of the ConMon client and its local link.

#include "weft/aud_event_loop.h"
#include "weft/conmon/conmon_client.h"
#include "weft/ddp_lookup.h"

struct conmon_client_request
{
    uint32_t in_use;
    uint32_t local;
    uint16_t seq;
    uint16_t opcode;
    conmon_client_response_fn callback;
};

struct conmon_client_local
{
    aud_env_t* env;
    char* errbuf;
    conmon_client* client;
    uint32_t automatic;
    int socket;
    int state;
    uint16_t next_seq;
    aud_timer_t* keepalive_timer;
    aud_timer_t* timeout_timer;
    conmon_client_request_t connect_request;
};

struct conmon_client_adhoc
{
    aud_env_t* env;
    char* errbuf;
    conmon_client* client;
    conmon_client_local_t* link;
};

struct conmon_client
{
    aud_env_t* env;
    char errbuf[AUD_ERROR_TEXT_SIZE];
    wapi_core_component* component;
    uint32_t owns_component;
    conmon_client_config_t config;
    conmon_client_local_t* link;
    conmon_client_adhoc_t* adhoc;
    // Domain part: made and freed with the client, unused in between.
    ddp_device_lookup_client_t* lookup;
    aud_timer_t* domain_timers[2];

    uint16_t server_flags;
    uint32_t server_values[2];
    char local_name[CONMON_IPC_NAME_SIZE];
    char local_text[CONMON_IPC_TEXT_SIZE];
    aud_instance_id_t local_instance_id;
    uint16_t interface_count;
    conmon_ipc_interface_t interfaces[CONMON_IPC_INTERFACE_MAX];
    aud_interface_t system_interfaces[CONMON_IPC_INTERFACE_MAX];

    uint32_t domain_mode;
    uint32_t max_body;

    // Delivery context of a 0x0511 message during its callback.
    int delivering;
    char delivery_source[CONMON_IPC_NAME_SIZE];
    const conmon_message_head_t* delivery_head;

    uint32_t slot_count;
    uint32_t slots_in_use;
    uint32_t next_slot;
    conmon_client_request_t* slots;

    uint32_t local_ready;
    uint32_t remote_ready;
    uint32_t second_table_enabled;
    conmon_client_remote_table_t* tables[2];
    uint32_t subscribed[CONMON_CHANNEL_TYPE_COUNT];

    void* context;
    conmon_client_event_fn event_callback;
    conmon_client_fn connection_state_callback;
    conmon_client_fn interfaces_changed_callback;
    conmon_client_fn name_changed_callback;
    conmon_client_message_fn message_callbacks[CONMON_CHANNEL_TYPE_COUNT][2];

    // Set while the reader runs: the client must not be deleted then.
    int in_reader;
    int deleting;

    uint8_t send_area[CONMON_IPC_AREA_SIZE];
    uint8_t recv_area[CONMON_IPC_AREA_SIZE];
};

// Readiness recomputed; with notify the event callback gets the changes
// (plus extra_flags).
void conmon_client_update_readiness(conmon_client* client, uint32_t extra_flags, int notify);
