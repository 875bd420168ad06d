// Programming a Weft device over the transport with the SysEx procedure:
// the device's own PROM on port 5645, the card behind its DI-RUZEZ on 5647,
// and the port put back for the next job.

#include "tests/weft_transport/WeftRig.h"

#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingSysEx.h"
#include "app/routes/ProgrammingThread.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"

using namespace weft_rig;

namespace
{

// Returns a buffer rounded up to whole 1024-byte blocks and filled with 0xFF, whose first length
// bytes come from a generator seeded by seed. For example, a length of 3000 gives 3072 bytes, and
// the last 72 of them stay 0xFF.
std::vector<uint8_t> paddedImage(size_t length, uint32_t seed)
{
    std::vector<uint8_t> image(((length + 1023) / 1024) * 1024, 0xFF);
    uint32_t x = seed;
    for (size_t i = 0; i < length; ++i)
    {
        // This is a linear congruential step. Each image byte is bits 16 to 23 of the new state,
        // so a different seed gives each job a different image.
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

// Keeps every status the job reports, ignores progress and never asks the job to stop, so each job
// runs to its end.
struct Reporter final : JobReporter
{
    void setStatus(uint8_t s) override { statuses.push_back(s); }
    void setProgress(uint8_t) override {}
    bool shouldExit() const override { return false; }
    std::vector<uint8_t> statuses;
};

TEST(WeftProgramming, TheDeviceAndItsCardAreProgrammedOverWeft)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    SimWeftDevice sim("127.0.0.2", SimSysExDevice::CantorK(21), SimWeftDevice::Ports {}, true);
    SimWeftDevice::MakeCantorKWithCard(sim.device(), 1, 2);
    SimWeftDevice::MakeCantorKWithCard(sim.card(), 1, 2);
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    auto weft = rig.make();
    ASSERT_EQ(weft->GetNumberOfConnections(), 1);
    CMidiDevice device;
    ASSERT_TRUE(device.Open(weft.get(), 0));

    struct Job
    {
        const char* what;
        uint8_t family;
        bool card;
        uint8_t status; // an erasing card completes; the Cantor(k) finishes on its own
        int bank;       // erasing without a bank choice writes PROM1; the others the row's, PROM2
    };
    // The card job runs first and the device's own job runs after it. The second job therefore
    // checks that the port was put back after the card was programmed.
    const Job jobs[] = { { "a card row (DU-DI3 behind the DI-RUZEZ)", 22, true, PROGRAMSTATUS_COMPLETE, 0 },
                         { "the device's own row, after it", FAMILY_CANTORK, false, PROGRAMSTATUS_BUSY, 1 } };
    uint32_t seed = 5;
    for (const Job& j : jobs)
    {
        SCOPED_TRACE(j.what);
        // The datagram counts are read before each job so that the checks below compare only the
        // traffic of this job.
        const unsigned onDevice = sim.datagramsOnDevicePort();
        const unsigned onCard = sim.datagramsOnAlternatePort();
        const size_t length = 3000;
        const std::vector<uint8_t> image = paddedImage(length, seed++);
        ProgrammingJob job;
        job.paddedImage = image;
        job.imageLength = static_cast<uint32_t>(length);
        job.kind = 3;
        job.familyId = j.family;
        job.promChoice = 1;
        job.device = &device;
        Reporter reporter;
        // The job's final status must match the one expected for its row.
        EXPECT_EQ(CNProgramEEPROM(job, reporter), j.status);
        SimSysExDevice& target = j.card ? sim.card() : sim.device();
        // Only the first length bytes are compared, because the 0xFF padding past the image is not
        // part of what was written.
        EXPECT_EQ(target.Prom(j.bank, length), std::vector<uint8_t>(image.begin(), image.begin() + length));
        EXPECT_GT(target.packetsStored(), 0u);
        if (j.card)
        {
            // A 3000-byte image needs more than 20 datagrams. All of them must reach the card's
            // port, and none may reach the device port.
            EXPECT_GT(sim.datagramsOnAlternatePort(), onCard + 20);
            EXPECT_EQ(sim.datagramsOnDevicePort(), onDevice);
        }
        else
        {
            // This is the reverse check: the device's own job sends all its datagrams to the
            // device port and none to the card's port.
            EXPECT_GT(sim.datagramsOnDevicePort(), onDevice + 20);
            EXPECT_EQ(sim.datagramsOnAlternatePort(), onCard);
        }
    }
}

} // namespace
