#include "DemoDevices.h"

#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/families/FamilyTable.h"
#include "sim/SimPcieCard.h"
#include "sim/SimRook.h"
#include "sim/SimSysExDevice.h"

namespace tarn::demo
{

namespace
{

using tarn::device::firmwareDateWord;
using tarn::device::serialFromRegisters;
using tarn::sim::SimDriver;
using tarn::sim::SimSysExDevice;

constexpr uint32_t driverVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t letter)
{
    return major << 24 | minor << 16 | build << 8 | letter;
}

// A PCI Express adapter (or an expansion card the driver shows as one).
SimDriver::Adapter& addCard(SimDriver& driver, uint16_t kind, uint32_t serial, uint8_t revHigh, uint8_t revLow,
                            uint16_t date, uint8_t pcb, bool prom2)
{
    auto& a = driver.AddAdapter(kind);
    namespace pcie = tarn::device::pcie;
    auto reg = [&a](tarn::device::AdapterRegister r) -> uint32_t& { return a.registers[{r.a, r.b}]; };
    reg(pcie::kSerialNumber) = serial;
    reg(pcie::kFirmwareRevision) = pcie::revisionWord(revHigh, revLow);
    reg(pcie::kFirmwareDate) = date;
    reg(pcie::kPcbRevision) = pcb;
    reg(pcie::kMiStat) = prom2 ? pcie::kMiStatProm2 : 0u;
    // Every adapter reports the driver's version and date.
    reg(pcie::kDriverVersion) = driverVersion(1, 0, 59, 0);
    reg(pcie::kDriverDate) = firmwareDateWord(2019, 6, 4);
    // The card programs the image the driver hands it.
    a.card = std::make_shared<tarn::sim::SimPcieCard>();
    return a;
}

// Serial number fields of a MIDI-attached device: B, A, number bits 0-7 and 8-11.
void setDeviceSerial(SimSysExDevice& device, uint8_t fieldB, uint8_t fieldA, uint16_t number)
{
    device.SetRegisters(REG_SERIAL_B, {fieldB, fieldA, static_cast<uint8_t>(number & 0xFF),
                             static_cast<uint8_t>((number >> 8) & 0x0F)});
}

// A firmware file of the demo's library: the family table's file-name prefix
// of its family, then the version and PCB letter in that family's layout.
struct DemoFile
{
    tarn::device::Family family;
    const char* rest; // the library's name rule gives id, version and PCB revision
    int size;

    juce::String name() const { return juce::String(tarn::device::familyTraits(family).filePrefix) + rest; }
};

using tarn::device::Family;
const DemoFile kDemoFiles[] = {
    {Family::m48, "0207C.bin", 196608},   // Tarn M48 and M24: 2.7 for PCB revision 3
    {Family::dgx40e, "0302B.bin", 131072}, // DGX40e: 3.2 for PCB revision 2
    {Family::rook, "0106A.bin", 98304},   // Rook: 1.6
    {Family::diDi, "0108A.bin", 65536},   // DI-DI: 1.8
    {Family::duDi3, "0107A.bin", 65536},  // DU-DI3: 1.7
    {Family::cantor16, "32B.bin", 262144}, // Cantor 16: 32.0 for PCB revision 2
    {Family::cantor8, "32B.bin", 262144},  // Cantor 8: 32.0 for PCB revision 2
    {Family::duma, "0702D.bin", 262144},  // Duma: 7.2 for PCB revision 4
};

} // namespace

std::unique_ptr<SimDriver> makeDemoDriver(tarn::Clock& clock)
{
    auto driver = std::make_unique<SimDriver>(clock);
    // The demo runs long: the simulators keep none of their test records.
    driver->KeepCallRecords(false);

    // 1: a Tarn M48 card, set to PROM2.
    addCard(*driver, ADAPTER_M48, serialFromRegisters(0x33, 7, 0x15, 0x34, 0x02), 2, 6, firmwareDateWord(2021, 3, 15), 3,
            true);

    // 2: a Tarn DGX40e card.
    addCard(*driver, ADAPTER_DGX40E, serialFromRegisters(0x28, 12, 0x03, 0x71, 0x01), 3, 2, firmwareDateWord(2018, 9, 12), 2,
            true);

    // 3: a Rook, whose own registers sit in block 13.
    auto& rook = addCard(*driver, ADAPTER_ROOK, 0x00A1B2C3, 0, 0, 0, 1, false);
    namespace rookRegs = tarn::device::rook;
    const auto rookReg = [&rook](uint32_t b) -> uint32_t& { return rook.registers[{rookRegs::kBlock, b}]; };
    rook.registers[{tarn::device::pcie::kFirmwareRevision.a, tarn::device::pcie::kFirmwareRevision.b}] =
        tarn::device::firmwareWord(1, 5, 0); // 1.5, laid out as a remote device's firmware word
    const uint16_t rookDate = firmwareDateWord(2022, 4, 20);
    rookReg(rookRegs::kDateLow) = rookDate & 0xFF;
    rookReg(rookRegs::kDateHigh) = rookDate >> 8;
    rookReg(rookRegs::kPromSelect) = 0x20; // PROM2 selected
    rookReg(rookRegs::kSerialB) = 9;
    rookReg(rookRegs::kSerialA) = 0x22;
    rookReg(rookRegs::kSerialLow) = 0x2E;
    rookReg(rookRegs::kSerialHigh) = 0x01;
    // Its firmware controller answers the serial fields above itself.
    rook.rook = std::make_shared<tarn::sim::SimRook>();
    rook.rook->SetSerialNumber(0x6128912Eu);

    // 4: the DI-DI card of a Cantor 16, and the Cantor 16 behind its MIDI tunnel.
    addCard(*driver, ADAPTER_CANTOR16_TB, serialFromRegisters(0x14, 4, 0x11, 0x09, 0x03), 1, 7, firmwareDateWord(2020, 6, 8), 1,
            true);
    auto& cantor = driver->AttachMidiDevice(3, std::make_shared<SimSysExDevice>(SimSysExDevice::Cantor16(20, 31)));
    setDeviceSerial(cantor, 18, 0x05, 0x2A4);

    // 5: the DU-DI3 card of a Duma (its firmware 1.5 reports no valid date),
    // and the Duma behind its MIDI tunnel.
    addCard(*driver, ADAPTER_DUMA_TB3, serialFromRegisters(0x16, 2, 0x13, 0x58, 0x00), 1, 5, 0xFFFF, 1, true);
    auto& duma = driver->AttachMidiDevice(4, std::make_shared<SimSysExDevice>(SimSysExDevice::Duma(22, 7, 4)));
    const uint16_t dumaDate = firmwareDateWord(2021, 11, 2);
    duma.SetRegister(REG_DATE_LO, dumaDate & 0xFF);
    duma.SetRegister(REG_DATE_HI, dumaDate >> 8);
    setDeviceSerial(duma, 33, 0x0A, 0x115);

    // 6: the DI-DI card of a Cantor 8 that carries a DE-ZE card (15.0, PCB 2).
    addCard(*driver, ADAPTER_CANTOR8_TB, serialFromRegisters(0x14, 6, 0x12, 0x21, 0x04), 1, 7, firmwareDateWord(2020, 6, 8), 1,
            true);
    auto& cantor8 = driver->AttachMidiDevice(5, std::make_shared<SimSysExDevice>(SimSysExDevice::Cantor8(24, 28)));
    setDeviceSerial(cantor8, 21, 0x07, 0x3B1);
    cantor8.SetRegister(REG_CARD_REVISION_HIGH, 15);
    cantor8.SetRegister(REG_CARD_PCB, 2);

    // 7: the DI-DI card of a Cantor(k) with a DE-VAR module (3) fitted.
    addCard(*driver, ADAPTER_CANTORK_TB, serialFromRegisters(0x14, 8, 0x14, 0x05, 0x02), 1, 7, firmwareDateWord(2020, 6, 8), 1,
            true);
    auto& cantorK = driver->AttachMidiDevice(6, std::make_shared<SimSysExDevice>(SimSysExDevice::CantorK(20, 2)));
    setDeviceSerial(cantorK, 40, 0x02, 0x077);
    const uint16_t cantorKDate = firmwareDateWord(2023, 5, 30);
    cantorK.SetRegister(REG_DATE_LO, cantorKDate & 0xFF);
    cantorK.SetRegister(REG_DATE_HI, cantorKDate >> 8);
    cantorK.SetRegister(REG_CANTORK_MODULE, MODULE_DE_VAR);
    cantorK.SetRegister(REG_DE_VAR_REVISION_HIGH, 3);

    for (uint16_t a = 3; a <= 6; ++a)
        driver->adapter(a).midiDevice->keepReceived(false);
    return driver;
}

void writeDemoFirmwareLibrary(const juce::File& supportFolder)
{
    supportFolder.createDirectory();
    for (const auto& f : kDemoFiles)
    {
        const juce::File file = supportFolder.getChildFile(f.name());
        if (file.existsAsFile())
            continue;
        juce::MemoryBlock data(static_cast<size_t>(f.size));
        juce::Random random(f.name().hashCode64());
        random.fillBitsRandomly(data.getData(), data.getSize());
        file.replaceWithData(data.getData(), data.getSize());
    }
}

} // namespace tarn::demo
