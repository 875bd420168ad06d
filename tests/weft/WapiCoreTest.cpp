// The component core on a fake owner: id allocation and ranges, domain
// info, the announcement walk and deletions from event callbacks.

#include "weft/wapi_core.h"
#include "weft/wapi_ddp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Builds a domain id that is not the adhoc one, with the first byte set and the last byte the tag.
// Each tag gives a distinct domain for the tests to compare with aud_id128_compare.
wapi_domain_id_t managedId(uint8_t tag)
{
    wapi_domain_id_t id {};
    id.data[0] = 0x12;
    id.data[15] = tag;
    return id;
}

// The owner the core asks; tests change its answers and announce.
struct FakeOwner
{
    // Read by the core as the domain mode; 2 is what ComponentTakesTheOwnersAnswers expects back.
    int mode = 2;
    bool haveInfo = true;
    // Starts as the adhoc domain with its mask and flags; tests overwrite it and then announce.
    wapi_domain_info_t info { *wapi_domain_id_adhoc(), WAPI_ADHOC_CAPABILITY_MASK, WAPI_ADHOC_FLAGS };
    int state = WAPI_DOMAIN_STATE_NOT_CONNECTED;
    // Null until a test installs one; the shift test sets one so that sends reach its hook.
    wapi_ddp_transport_t* transport = nullptr;

    wapi_core_callbacks_t callbacks()
    {
        // this is the context the core passes back to each static thunk below; the fifth slot
        // stays null.
        return { this, &FakeOwner::modeOf, &FakeOwner::transportOf, &FakeOwner::infoOf, nullptr, &FakeOwner::stateOf };
    }
    static FakeOwner* of(void* p) { return static_cast<FakeOwner*>(p); }
    static int modeOf(void* p) { return of(p)->mode; }
    static wapi_ddp_transport_t* transportOf(void* p) { return of(p)->transport; }
    // Refusing with NOTFOUND makes the core fall back to the default info, as the second half of
    // ComponentTakesTheOwnersAnswers checks.
    static aud_error_t infoOf(void* p, void*, wapi_domain_info_t* out)
    {
        if (!of(p)->haveInfo)
            return AUD_ERR_NOTFOUND;
        *out = of(p)->info;
        return AUD_SUCCESS;
    }
    static int stateOf(void* p, void*) { return of(p)->state; }
};

// A copy of one delivered event, taken inside the callback, so the log stays readable after
// components and owners are gone. changing records whether the component called itself mid-change
// at that moment.
struct Delivery
{
    uint16_t id;
    uint32_t type;
    wapi_domain_id_t domain;
    uint32_t flags;
    uint32_t mask;
    uint32_t state;
    int changing;
};

using Action = std::function<void(wapi_core_component*, const wapi_component_event_t*)>;

// The context each component's owner would keep; the action, kept outside
// it so that an owner may free itself from inside, runs in the callback.
struct Owner
{
    // Shared by every owner in a test, so one log holds all deliveries in order.
    std::vector<Delivery>* log;
    // Null means the owner only logs.
    const Action* action = nullptr;
};

// Logs the event before running the action, because the action may delete the component and free
// this owner; nothing reads owner afterwards.
void onEvent(wapi_core_component* c, const wapi_component_event_t* e)
{
    auto* owner = static_cast<Owner*>(wapi_core_component_get_context(c));
    owner->log->push_back({ wapi_core_component_get_id(c), wapi_component_event_get_type(e),
                            *wapi_component_event_get_domain_id(e), wapi_component_event_get_domain_flags(e),
                            wapi_component_event_get_domain_capabilities(e), wapi_component_event_get_domain_state(e),
                            wapi_core_component_is_domain_changing(c) });
    if (owner->action != nullptr)
        (*owner->action)(c, e);
}

class WapiCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
        const wapi_core_callbacks_t cb = fake.callbacks();
        ASSERT_EQ(wapi_core_init(&core, env, &cb), AUD_SUCCESS);
        // With first 1 and count 0, ids start at 2 and run to 0x7fff, as the first row of the
        // range table shows. So fixture components get 2, 3, 4 and so on.
        wapi_core_set_id_range(&core, 1, 0);
    }

    void TearDown() override
    {
        // Live components are deleted first, because fini refuses while any remains.
        for (wapi_core_component* c : live)
            wapi_core_component_delete(c);
        EXPECT_EQ(wapi_core_fini(&core), AUD_SUCCESS);
        // A successful fini unhooks the core from env.
        EXPECT_EQ(wapi_env_get_core(env), nullptr);
        aud_env_delete(env);
    }

    // A component whose owner is one of `owners`, events on.
    wapi_core_component* make(Owner* owner = nullptr)
    {
        // Without an owner no callback is installed, so such components log nothing; only created
        // components go into live.
        wapi_core_component* c = wapi_core_component_create(&core, owner, owner != nullptr ? onEvent : nullptr, nullptr);
        if (c != nullptr)
        {
            wapi_core_component_enable_events(c, 1);
            live.push_back(c);
        }
        return c;
    }

    // Called before each delete so TearDown never deletes a component twice.
    void forget(wapi_core_component* c) { live.erase(std::remove(live.begin(), live.end(), c), live.end()); }

    void destroy(wapi_core_component* c)
    {
        forget(c);
        wapi_core_component_delete(c);
    }

    // The event types delivered to one id, in order. In these tests, 0 is changing, 1 changed, 2
    // state, 3 flags and 4 mask.
    std::vector<uint16_t> types(uint16_t id) const
    {
        std::vector<uint16_t> out;
        for (const Delivery& d : log)
            if (d.id == id)
                out.push_back(static_cast<uint16_t>(d.type));
        return out;
    }

    FakeOwner fake;
    aud_env_t* env = nullptr;
    // Zeroed, then set up by wapi_core_init in SetUp.
    wapi_core_t core {};
    std::vector<wapi_core_component*> live;
    std::vector<Delivery> log;
};

TEST_F(WapiCoreTest, IdsGoLowestFirstAndADeletedIdIsReused)
{
    wapi_core_component* a = make();
    wapi_core_component* b = make();
    wapi_core_component* c = make();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(wapi_core_component_get_id(a), 2);
    EXPECT_EQ(wapi_core_component_get_id(b), 3);
    EXPECT_EQ(wapi_core_component_get_id(c), 4);
    EXPECT_EQ(wapi_core_find_component(&core, 3), b);

    destroy(b);
    EXPECT_EQ(wapi_core_find_component(&core, 3), nullptr);
    // The freed id 3 is the lowest free one, so the next component takes it, and the one after
    // continues at 5.
    EXPECT_EQ(wapi_core_component_get_id(make()), 3);
    EXPECT_EQ(wapi_core_component_get_id(make()), 5);
    // Init registered the core in env.
    EXPECT_EQ(wapi_env_get_core(env), &core);
}

TEST_F(WapiCoreTest, ComponentTakesTheOwnersAnswers)
{
    fake.mode = 2;
    wapi_core_component* c = make();
    EXPECT_TRUE(wapi_domain_id_is_adhoc(wapi_core_component_get_domain_id(c)));
    // Flags, mask and state are the owner's answers: its adhoc info and NOT_CONNECTED state.
    EXPECT_EQ(wapi_core_component_get_domain_flags(c), 5u);
    EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), 0x1FFFFFFFu);
    EXPECT_EQ(wapi_core_component_get_domain_state(c), 1u);
    EXPECT_EQ(wapi_core_component_get_domain_mode(c), 2);
    EXPECT_EQ(wapi_core_component_is_domain_changing(c), 0);
    EXPECT_NE(wapi_core_component_get_ddp_component(c), nullptr);
    aud_sockaddr_t address {};
    EXPECT_EQ(wapi_core_component_get_domain_address(c, 0, &address), AUD_ERR_NOTCONN);

    // An owner that cannot say gives the default info.
    fake.haveInfo = false;
    wapi_core_component* d = make();
    EXPECT_TRUE(wapi_domain_id_is_adhoc(wapi_core_component_get_domain_id(d)));
    EXPECT_EQ(wapi_core_component_get_domain_flags(d), WAPI_DEFAULT_FLAGS);
    EXPECT_EQ(wapi_core_component_get_domain_capabilities(d), WAPI_DEFAULT_CAPABILITY_MASK);
}

TEST(WapiCoreBare, CoreWithoutCallbacksUsesDefaults)
{
    aud_env_t* env = nullptr;
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
    wapi_core_t core {};
    EXPECT_EQ(wapi_core_init(nullptr, env, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_core_init(&core, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    // With no callbacks the core answers by itself: default mode, flags 5, mask 3, state 1.
    ASSERT_EQ(wapi_core_init(&core, env, nullptr), AUD_SUCCESS);
    wapi_core_component* c = wapi_core_component_create(&core, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(wapi_core_component_get_id(c), 1); // initial range starts at 0
    EXPECT_EQ(wapi_core_component_get_domain_mode(c), WAPI_MODE_DEFAULT);
    EXPECT_EQ(wapi_core_component_get_domain_flags(c), 5u);
    EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), 3u);
    EXPECT_EQ(wapi_core_component_get_domain_state(c), 1u);
    aud_sockaddr_t address {};
    EXPECT_EQ(wapi_core_component_get_domain_address(c, 0, &address), AUD_ERR_NOTCONN);
    // No transport behind the channel.
    uint8_t buf[16];
    wapi_ddp_packet_t p {};
    ASSERT_EQ(wapi_ddp_packet_init(&p, buf, sizeof buf, 0, 0), AUD_SUCCESS);
    // The component's channel exists, but with no transport behind it the send is refused as not
    // initialised.
    EXPECT_EQ(wapi_ddp_component_send(wapi_core_component_get_ddp_component(c), p.buffer, p.length),
              AUD_ERR_NOTINITIALISED);

    // fini refuses while c lives and leaves env pointing at the core. After the delete it succeeds
    // and clears that pointer, and later creates fail.
    EXPECT_EQ(wapi_core_fini(&core), AUD_ERR_INVALIDSTATE);
    EXPECT_EQ(wapi_env_get_core(env), &core);
    wapi_core_component_delete(c);
    EXPECT_EQ(wapi_core_fini(&core), AUD_SUCCESS);
    EXPECT_EQ(wapi_env_get_core(env), nullptr);
    EXPECT_EQ(wapi_core_component_create(&core, nullptr, nullptr, nullptr), nullptr); // no env any more
    aud_env_delete(env);
}

// Expectations for one wapi_core_set_id_range call: what it returns, the last_id it stores, and
// the ids creation then hands out.
struct RangeCase
{
    uint16_t first;
    uint16_t count;
    uint16_t returned;
    uint16_t last;
    std::vector<uint16_t> ids; // the first ids the range admits, in order
    bool all;                  // and no more
};

TEST_F(WapiCoreTest, IdRangeTable)
{
    std::vector<uint16_t> high;
    for (uint16_t id = 0x7ff1; id <= 0x7fff; ++id)
        high.push_back(id);
    // The rows follow one rule. Ids run from first + 1 to last, where last is first + count − 1
    // cut to 0x7fff, and count 0 means 0x7fff. The call returns last − first, or 0 when no id
    // fits. For example, 0x7ff0 + 0x20 − 1 = 0x800f, cut to 0x7fff, returns 0xf and gives 0x7ff1
    // to 0x7fff. 0xffff + 4 wraps to 3, below first, so nothing is given.
    const RangeCase cases[] = {
        { 1, 0, 0x7ffe, 0x7fff, { 2, 3, 4, 5 }, false }, // of many
        { 0x7ff0, 0x20, 0x000f, 0x7fff, high, true },    // last cut to 0x7fff
        { 1, 2, 1, 2, { 2 }, true },                     // one component only
        { 0, 3, 2, 2, { 1, 2 }, true },
        { 0x7fff, 1, 0, 0x7fff, {}, true }, // next beyond last
        { 0xffff, 0, 0, 0x7fff, {}, true }, // last below first
        { 0xffff, 5, 0, 3, {}, true },      // wraps below first
        { 0x9000, 5, 0, 0x7fff, {}, true }, // first above the id space
    };
    for (const RangeCase& rc : cases)
    {
        SCOPED_TRACE(testing::Message() << "range " << rc.first << "," << rc.count);
        EXPECT_EQ(wapi_core_set_id_range(&core, rc.first, rc.count), rc.returned);
        EXPECT_EQ(core.last_id, rc.last);
        std::vector<uint16_t> got;
        // A range marked all gets one try more than it lists, so an extra id would show in got.
        const size_t limit = rc.all ? rc.ids.size() + 1 : rc.ids.size();
        for (size_t i = 0; i < limit; ++i)
        {
            wapi_core_component* c = make();
            if (c == nullptr)
                break;
            got.push_back(wapi_core_component_get_id(c));
        }
        EXPECT_EQ(got, rc.ids);
        // Emptying between rows lets each range start with no components.
        while (!live.empty())
            destroy(live.back());
    }
}

TEST_F(WapiCoreTest, FullRangeReusesAFreedIdInTheMiddle)
{
    // Ids 11 to 13 fill the range, so a fourth create fails until one is freed.
    wapi_core_set_id_range(&core, 10, 4); // ids 11, 12, 13
    wapi_core_component* a = make();
    wapi_core_component* b = make();
    wapi_core_component* c = make();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(make(), nullptr);
    destroy(b);
    // The freed middle id is reused even though 13 lies above it.
    EXPECT_EQ(wapi_core_component_get_id(make()), 12);
    EXPECT_EQ(make(), nullptr);
    EXPECT_EQ(wapi_core_component_get_id(a), 11);
}

TEST_F(WapiCoreTest, ShiftMovesComponentAndChannelIds)
{
    wapi_ddp_transport_t* transport = wapi_ddp_transport_new();
    std::vector<uint16_t> sources;
    // The send hook records the source id of each packet, showing which id the channel sends from.
    wapi_ddp_transport_set_send(
        transport,
        [](void* ctx, const uint8_t* packet, size_t) -> aud_error_t {
            static_cast<std::vector<uint16_t>*>(ctx)->push_back(wapi_ddp_packet_get_source(packet));
            return AUD_SUCCESS;
        },
        &sources);
    fake.transport = transport;
    wapi_core_component* a = make();
    wapi_core_component* b = make();
    // Shifting by 5 moves ids 2 and 3 to 7 and 8, and the old ids then find nothing.
    wapi_core_shift_ids(&core, 5);
    EXPECT_EQ(wapi_core_component_get_id(a), 7);
    EXPECT_EQ(wapi_core_component_get_id(b), 8);
    EXPECT_EQ(wapi_core_find_component(&core, 8), b);
    EXPECT_EQ(wapi_core_find_component(&core, 3), nullptr);

    uint8_t buf[16];
    wapi_ddp_packet_t p {};
    ASSERT_EQ(wapi_ddp_packet_init(&p, buf, sizeof buf, 0, 0), AUD_SUCCESS);
    EXPECT_EQ(wapi_ddp_component_send(wapi_core_component_get_ddp_component(b), p.buffer, p.length), AUD_SUCCESS);
    // The packet from b carries 8, so the channel moved with its component.
    EXPECT_EQ(sources, std::vector<uint16_t>({ 8 }));
    // Components go before the transport they send through is freed.
    while (!live.empty())
        destroy(live.back());
    wapi_ddp_transport_free(transport);
}

TEST_F(WapiCoreTest, DomainChangeDeliversChangingThenChanged)
{
    Owner owner { &log, {} };
    wapi_core_component* a = make(&owner);
    wapi_core_component* b = make(&owner);
    wapi_core_component* quiet = make(&owner);
    // quiet then receives no events, but as checked below it still takes the new domain.
    wapi_core_component_enable_events(quiet, 0);

    const wapi_domain_id_t managed = managedId(7);
    fake.info = { managed, 0x33, 0x2 };
    // Each listening component gets changing and then changed before the next one starts: ids 2,
    // 2, 3, 3, with changing set only during the first of each pair.
    wapi_core_notify_domain_change(&core, nullptr);

    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const Delivery& d = log[i];
        EXPECT_EQ(d.id, i < 2 ? 2 : 3);
        EXPECT_EQ(d.type, i % 2 == 0 ? WAPI_COMPONENT_EVENT_DOMAIN_CHANGING : WAPI_COMPONENT_EVENT_DOMAIN_CHANGED);
        EXPECT_EQ(aud_id128_compare(&d.domain, &managed), 0);
        EXPECT_EQ(d.flags, 0x2u);
        EXPECT_EQ(d.mask, 0x33u);
        EXPECT_EQ(d.changing, i % 2 == 0 ? 1 : 0);
    }
    for (wapi_core_component* c : { a, b, quiet })
    {
        EXPECT_EQ(aud_id128_compare(wapi_core_component_get_domain_id(c), &managed), 0);
        EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), 0x33u);
    }

    // Same id: only what changed, flags before mask.
    log.clear();
    fake.info.flags = 0x3;
    wapi_core_notify_domain_change(&core, nullptr);
    // A flags-only change sends just the flags event, 3.
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 3 }));
    fake.info.capability_mask = 0x1;
    wapi_core_notify_domain_change(&core, nullptr);
    // The log was not cleared, so the mask event 4 follows the earlier 3.
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 3, 4 }));
    fake.info.flags = 0x1;
    fake.info.capability_mask = 0x2;
    log.clear();
    wapi_core_notify_domain_change(&core, nullptr);
    // When both change in one announcement, flags (3) comes before mask (4), and the last entry
    // carries the new mask.
    EXPECT_EQ(types(3), std::vector<uint16_t>({ 3, 4 }));
    EXPECT_EQ(log.back().mask, 0x2u);
    // quiet, id 4, gets nothing, but its flags still follow the announcement.
    EXPECT_TRUE(types(4).empty());
    EXPECT_EQ(wapi_core_component_get_domain_flags(quiet), 0x1u);

    // Nothing changed: nothing delivered.
    log.clear();
    wapi_core_notify_domain_change(&core, nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(WapiCoreTest, DomainStateChangeIsDeliveredOncePerChange)
{
    Owner owner { &log, {} };
    make(&owner);
    make(&owner);
    fake.state = WAPI_DOMAIN_STATE_CONNECTED;
    wapi_core_notify_domain_state(&core, nullptr);
    // Each of the two components gets one state event carrying the new state; announcing the same
    // state again adds nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, WAPI_COMPONENT_EVENT_DOMAIN_STATE);
    EXPECT_EQ(log[0].state, 2u);
    wapi_core_notify_domain_state(&core, nullptr);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(WapiCoreTest, PinningAcceptsOnlyTheAdhocDomain)
{
    Owner owner { &log, {} };
    fake.info = { managedId(1), 0x7, 0x1 };
    wapi_core_component* c = make(&owner);

    const wapi_domain_id_t other = managedId(2);
    // A pinned domain other than adhoc is refused, with no events and no change to the component.
    EXPECT_EQ(wapi_core_component_set_domain(c, &other), AUD_ERR_NOTSUPPORTED);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), 0x7u);

    EXPECT_EQ(wapi_core_component_set_domain(c, wapi_domain_id_adhoc()), AUD_SUCCESS);
    // Pinning to adhoc is itself a domain change: changing and then changed, ending with the
    // pinned flags and mask.
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0, 1 }));
    EXPECT_TRUE(wapi_domain_id_is_adhoc(wapi_core_component_get_domain_id(c)));
    EXPECT_EQ(wapi_core_component_get_domain_flags(c), WAPI_PINNED_FLAGS);
    EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), WAPI_PINNED_CAPABILITY_MASK);

    // A pinned component does not follow announcements.
    log.clear();
    fake.info = { managedId(3), 0x7, 0x1 };
    wapi_core_notify_domain_change(&core, nullptr);
    EXPECT_TRUE(log.empty());

    // Following again takes the core's domain.
    EXPECT_EQ(wapi_core_component_set_domain(c, nullptr), AUD_SUCCESS);
    // Unpinning also sends changing and then changed, and the component takes the domain the owner
    // now reports.
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0, 1 }));
    const wapi_domain_id_t now = managedId(3);
    EXPECT_EQ(aud_id128_compare(wapi_core_component_get_domain_id(c), &now), 0);
}

// The owners free their context right after deleting their component, as
// real owners do: an event delivered afterwards is a use after free that
// AddressSanitizer reports.
TEST_F(WapiCoreTest, CallbackDeletesAnotherComponentDuringTheWalk)
{
    // first outlives the walk; second and third are raw so the action can free them mid-walk.
    auto first = std::make_unique<Owner>(Owner { &log });
    auto* second = new Owner { &log };
    auto* third = new Owner { &log };
    make(first.get());
    wapi_core_component* b = make(second);
    wapi_core_component* c = make(third);
    const Action act = [&](wapi_core_component*, const wapi_component_event_t* e) {
        // Acting only on the changing event keeps the deletes to one run.
        if (e->type != WAPI_COMPONENT_EVENT_DOMAIN_CHANGING)
            return;
        destroy(b);
        delete second;
        destroy(c);
        delete third;
        // Marked, not gone: still registered until the walk ends.
        EXPECT_EQ(core.components.count, 3u);
        // Deleted components stay registered until the walk ends, but can no longer be found by
        // id.
        EXPECT_EQ(wapi_core_find_component(&core, 3), nullptr);
    };
    first->action = &act;
    fake.info = { managedId(9), 0x1, 0x1 };
    wapi_core_notify_domain_change(&core, nullptr);

    // The deleted components get nothing further, and once the walk ends the registry keeps only
    // the survivor.
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0, 1 }));
    EXPECT_TRUE(types(3).empty());
    EXPECT_TRUE(types(4).empty());
    EXPECT_EQ(core.components.count, 1u);
    // Their ids are free again.
    first->action = nullptr;
    EXPECT_EQ(wapi_core_component_get_id(make()), 3);
}

TEST_F(WapiCoreTest, CallbackDeletesItsOwnComponent)
{
    auto* doomed = new Owner { &log };
    Owner other { &log, {} };
    wapi_core_component* a = make(doomed);
    make(&other);
    const Action suicide = [&](wapi_core_component* self, const wapi_component_event_t*) {
        // The owner is freed before its component, so any later read of it by the core shows up
        // under AddressSanitizer.
        delete static_cast<Owner*>(wapi_core_component_get_context(self));
        destroy(self);
    };
    doomed->action = &suicide;
    fake.info = { managedId(4), 0x1, 0x1 };
    wapi_core_notify_domain_change(&core, nullptr);
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0 })); // no "changed" after its delete
    EXPECT_EQ(types(3), std::vector<uint16_t>({ 0, 1 }));
    EXPECT_EQ(core.components.count, 1u);
    EXPECT_EQ(wapi_core_find_component(&core, 2), nullptr);
    (void) a;

    // The same from a state announcement and from pinning.
    log.clear();
    auto* again = new Owner { &log };
    make(again);
    again->action = &suicide;
    // 2 is the connected state, as in the state test. The new component, which gets id 2 again,
    // deletes itself on that event.
    fake.state = 2;
    wapi_core_notify_domain_state(&core, nullptr);
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 2 }));
    EXPECT_EQ(core.components.count, 1u);

    auto* pinned = new Owner { &log };
    wapi_core_component* p = make(pinned);
    pinned->action = &suicide;
    log.clear();
    // Pinning succeeds even though the component deletes itself on the changing event, and no
    // changed follows.
    EXPECT_EQ(wapi_core_component_set_domain(p, wapi_domain_id_adhoc()), AUD_SUCCESS);
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0 }));
    EXPECT_EQ(core.components.count, 1u);
}

TEST_F(WapiCoreTest, NestedAnnouncementHoldsDeletionsUntilTheOuterWalkEnds)
{
    Owner first { &log, {} };
    auto* victim = new Owner { &log };
    make(&first);
    wapi_core_component* v = make(victim);
    const Action act = [&](wapi_core_component*, const wapi_component_event_t* e) {
        if (e->type != WAPI_COMPONENT_EVENT_DOMAIN_CHANGED)
            return;
        destroy(v);
        delete victim;
        fake.state = 2;
        // The inner walk runs while the outer one is still going, so v's deletion stays pending
        // and the count is still 2.
        wapi_core_notify_domain_state(&core, nullptr); // inner walk
        EXPECT_EQ(core.components.count, 2u);
    };
    first.action = &act;
    fake.info = { managedId(5), 0x1, 0x1 };
    wapi_core_notify_domain_change(&core, nullptr);
    // v is removed only when the outer walk ends. first gets changing, changed and then the inner
    // state event.
    EXPECT_EQ(core.components.count, 1u);
    EXPECT_TRUE(types(3).empty());
    EXPECT_EQ(types(2), std::vector<uint16_t>({ 0, 1, 2 }));
}

TEST_F(WapiCoreTest, FiniRefusesWhileAComponentLives)
{
    wapi_core_component* c = make();
    EXPECT_EQ(wapi_core_fini(&core), AUD_ERR_INVALIDSTATE);
    destroy(c);
    // TearDown's fini then succeeds.
}

TEST_F(WapiCoreTest, DetachedComponentsAreCutLoose)
{
    Owner owner { &log, {} };
    wapi_core_component* a = make(&owner);
    make(&owner);
    // Detaching unregisters both components and returns how many. They keep their ids but hear no
    // announcements and have no address.
    EXPECT_EQ(wapi_core_detach_components(&core), 2u);
    EXPECT_EQ(core.components.count, 0u);
    EXPECT_EQ(wapi_core_find_component(&core, 2), nullptr);
    fake.info = { managedId(6), 0x1, 0x1 };
    wapi_core_notify_domain_change(&core, nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(wapi_core_component_get_id(a), 2);
    aud_sockaddr_t address {};
    EXPECT_EQ(wapi_core_component_get_domain_address(a, 0, &address), AUD_ERR_NOTCONN);
    // Fini works now; the owners still delete theirs (TearDown).
    EXPECT_EQ(wapi_core_fini(&core), AUD_SUCCESS);
    const wapi_core_callbacks_t cb = fake.callbacks();
    // The core is set up again so TearDown can delete the components and run fini once more.
    ASSERT_EQ(wapi_core_init(&core, env, &cb), AUD_SUCCESS);
}

TEST(WapiCoreNull, NullArgumentsAreHarmless)
{
    // Each call takes null without crashing and gives 0, null or INVALIDPARAMETER.
    wapi_core_component_delete(nullptr);
    EXPECT_EQ(wapi_core_component_get_id(nullptr), 0);
    EXPECT_EQ(wapi_core_component_get_domain_id(nullptr), nullptr);
    EXPECT_EQ(wapi_core_component_get_context(nullptr), nullptr);
    EXPECT_EQ(wapi_core_component_set_domain(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_core_component_set_id(nullptr, 3), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_core_component_create(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(wapi_core_fini(nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_env_get_core(nullptr), nullptr);
    EXPECT_EQ(wapi_component_event_get_type(nullptr), 0u);
    EXPECT_EQ(wapi_component_event_get_domain_id(nullptr), nullptr);
    EXPECT_EQ(wapi_core_find_component(nullptr, 2), nullptr);
}

} // namespace
