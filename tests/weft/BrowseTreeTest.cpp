// The network tree of the browse object, driven through its operations
// directly: sorting, growth, merging, withdrawal and the accessors.

#include "weft/browse/db_browse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Report
{
    std::string name;
    int value;
    uint32_t changeType;
};

// The callback is a plain function with no user data, so it reaches the fixture through this
// global. SetUp points it at seen and TearDown resets it to null, so a report fired outside a test
// would dereference null.
std::vector<Report>* reports = nullptr;

void onChanged(db_browse_t*, const db_browse_change_t* change, int value)
{
    reports->push_back({ change->device->name, value, change->device->change_type });
}

class Tree : public ::testing::Test
{
protected:
    // An ASSERT failure here ends SetUp before the callback and reports are set up. TearDown still
    // runs and deletes a null tree in that case.
    void SetUp() override
    {
        db_browse_config_init(&config);
        db_browse_tree_t* made = nullptr;
        ASSERT_EQ(db_browse_tree_new(nullptr, &config, 0x05, &made), AUD_SUCCESS);
        treePtr = made;
        db_browse_tree_set_changed_callback(treePtr, onChanged);
        reports = &seen;
    }
    void TearDown() override
    {
        db_browse_tree_delete(treePtr);
        reports = nullptr;
    }
    // Reads the devices by index from 0 to count-1, so the result shows the order the tree keeps
    // its nodes in.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < db_browse_tree_get_count(treePtr); ++i)
            out.push_back(db_browse_tree_get_device(treePtr, i)->name);
        return out;
    }
    // Only the first byte of the vendor id and the process id are set; every other field is zero
    // from value-initialisation. vidByte lets a test choose that first byte.
    aud_error_t control(uint32_t net, const char* name, uint16_t port = 4455, uint8_t vidByte = 'T')
    {
        conmon_device_txt_t v {};
        v.vendor_id.data[0] = vidByte;
        v.instance_id.process_id = 9;
        return db_browse_tree_update_conmon_device(treePtr, net, name, "host-a", port, &v, &changed);
    }
    // The fixed arcp_version makes a repeat call with the same name and port an identical update,
    // which the tree reports as unchanged.
    aud_error_t media(uint32_t net, const char* name, uint16_t port = 4440)
    {
        media_device_txt_t v {};
        v.arcp_version = { 2, 8, 9 };
        return db_browse_tree_update_media_device(treePtr, net, name, "host-a", port, &v, &changed);
    }

    db_browse_config_t config {};
    db_browse_tree_t* treePtr = nullptr;
    std::vector<Report> seen;
    // The tree sets this out-flag on a real change; tests reset it to 0 before a step whose flag
    // they check.
    uint32_t changed = 0;
};

TEST_F(Tree, SortsGrowsAndMergesIgnoringCase)
{
    for (const char* n : { "beta", "Alpha", "gamma" })
        ASSERT_EQ(media(0, n), AUD_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string> { "Alpha", "beta", "gamma" }));
    // The names "d0" to "d9" sort after "beta" and before "gamma", so the first and last names
    // stay the same while the count grows to 13.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(media(0, ("d" + std::to_string(i)).c_str()), AUD_SUCCESS);
    EXPECT_EQ(db_browse_tree_get_count(treePtr), 13u);
    // Holding 13 nodes means capacity has grown past 13; the test checks only that it is at least
    // 16.
    EXPECT_GE(treePtr->capacity, 16u);
    EXPECT_EQ(names().front(), "Alpha");
    EXPECT_EQ(names().back(), "gamma");

    seen.clear();
    changed = 0;
    // ALPHA is Alpha; the same values again are unchanged and set no flag.
    ASSERT_EQ(media(0, "ALPHA"), AUD_SUCCESS);
    // The merge keeps the first spelling: the report names "Alpha" even though the update said
    // "ALPHA".
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "Alpha");
    EXPECT_EQ(seen[0].value, DB_BROWSE_CHANGE_UNCHANGED);
    EXPECT_EQ(changed, 0u);
    // Only the port differs (4441 instead of 4440), which is enough for CHANGED and for the flag.
    ASSERT_EQ(media(0, "ALPHA", 4441), AUD_SUCCESS);
    EXPECT_EQ(seen.back().value, DB_BROWSE_CHANGE_CHANGED);
    EXPECT_EQ(seen.back().changeType, DB_BROWSE_TYPE_MEDIA_DEVICE);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(db_browse_tree_get_device(treePtr, 0)->change_type, 0u);

    // A removal by another case removes the node too: no ghost stays.
    db_browse_tree_remove_media_device(treePtr, 0, "ALPHA", &changed);
    EXPECT_EQ(seen.back().value, DB_BROWSE_CHANGE_REMOVED);
    // With "Alpha" gone, "beta" is now the first node in sorted order.
    EXPECT_EQ(names().front(), "beta");

    // A 32-character name is refused; 31 is taken.
    EXPECT_EQ(media(0, std::string(32, 'n').c_str()), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(media(0, std::string(31, 'n').c_str()), AUD_SUCCESS);
}

// One name seen as both a media and a control device merges into a single node; the first type
// adds the node and the second reports it as CHANGED.
TEST_F(Tree, WithdrawingOneTypeThenTheOther)
{
    ASSERT_EQ(media(0, "Unit"), AUD_SUCCESS);
    ASSERT_EQ(control(0, "Unit"), AUD_SUCCESS);
    ASSERT_EQ(db_browse_tree_get_count(treePtr), 1u);
    EXPECT_EQ(seen[0].value, DB_BROWSE_CHANGE_ADDED);
    EXPECT_EQ(seen[1].value, DB_BROWSE_CHANGE_CHANGED);
    db_browse_device_t* d = db_browse_tree_get_device(treePtr, 0);
    EXPECT_EQ(d->types_seen, 0x05u);

    // Unknown names and types the slot lacks do nothing.
    seen.clear();
    db_browse_tree_remove_media_device(treePtr, 0, "Other", &changed);
    db_browse_tree_remove_media_device(treePtr, 1, "Unit", nullptr); // net 1 >= count: the loopback slot
    EXPECT_TRUE(seen.empty());

    // Withdrawing the media type while the control type remains keeps the node and reports
    // CHANGED. Its media fields are zeroed and the control fields are kept.
    db_browse_tree_remove_media_device(treePtr, 0, "Unit", &changed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, DB_BROWSE_CHANGE_CHANGED);
    EXPECT_EQ(seen[0].changeType, DB_BROWSE_TYPE_MEDIA_DEVICE);
    EXPECT_EQ(d->change_type, 0u);
    // The target name survives because the control record still carries "host-a".
    EXPECT_STREQ(db_browse_device_get_target_name(d), "host-a");
    EXPECT_EQ(d->media.port, 0);
    EXPECT_EQ(d->media.arcp_version.major, 0);
    EXPECT_EQ(d->conmon.port, 4455);
    ASSERT_NE(db_browse_device_get_instance_id(d), nullptr);
    EXPECT_EQ(db_browse_device_get_instance_id(d)->process_id, 9);

    // Withdrawing the last type removes the node itself, so the count drops to 0.
    db_browse_tree_remove_conmon_device(treePtr, 0, "Unit", &changed);
    EXPECT_EQ(seen.back().value, DB_BROWSE_CHANGE_REMOVED);
    EXPECT_EQ(db_browse_tree_get_count(treePtr), 0u);
}

TEST_F(Tree, LoopbackSlotAndAccessors)
{
    // Network 1 with a count of 1 files into the loopback slot.
    ASSERT_EQ(media(1, "Loop"), AUD_SUCCESS);
    db_browse_device_t* d = db_browse_tree_get_device(treePtr, 0);
    // A loopback sighting is kept apart from the per-network bits, so network 0 shows nothing.
    EXPECT_EQ(d->types_seen_loopback, DB_BROWSE_TYPE_MEDIA_DEVICE);
    EXPECT_EQ(d->types_seen_per_network[0], 0u);
    // Seen only as a media device: neither id.
    EXPECT_EQ(db_browse_device_get_instance_id(d), nullptr);
    EXPECT_EQ(db_browse_device_get_vendor_id(d), nullptr);
    // A control device with an all-zero vendor id has an instance id but no vendor id.
    ASSERT_EQ(control(0, "Loop", 4455, 0), AUD_SUCCESS);
    EXPECT_NE(db_browse_device_get_instance_id(d), nullptr);
    EXPECT_EQ(db_browse_device_get_vendor_id(d), nullptr);
    // The same name and port with a different vendor byte updates the node in place and sets its
    // vendor id.
    ASSERT_EQ(control(0, "Loop", 4455, 'T'), AUD_SUCCESS);
    ASSERT_NE(db_browse_device_get_vendor_id(d), nullptr);
    EXPECT_EQ(db_browse_device_get_vendor_id(d)->data[0], 'T');
    EXPECT_STREQ(db_browse_device_get_name(d), "Loop");
    EXPECT_EQ(db_browse_device_get_name(nullptr), nullptr);

    // Clearing with reports reports each node once as removed.
    ASSERT_EQ(media(0, "Second"), AUD_SUCCESS);
    seen.clear();
    db_browse_tree_clear(treePtr, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, DB_BROWSE_CHANGE_REMOVED);
    EXPECT_EQ(db_browse_tree_get_count(treePtr), 0u);
    // The tree takes new nodes after a clear. The second clear passes 0 and reports nothing.
    ASSERT_EQ(media(0, "Again"), AUD_SUCCESS);
    seen.clear();
    db_browse_tree_clear(treePtr, 0);
    EXPECT_TRUE(seen.empty());
}

} // namespace
