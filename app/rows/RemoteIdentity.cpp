#include "app/rows/RemoteIdentity.h"

#include "device/DeviceRegisters.h"
#include "device/MidiInterface.h"

#include <algorithm>
#include <cstring>

namespace tarn::app
{

using tarn::device::firmwareDateWord;
using tarn::device::firmwarePcbRevision;
using tarn::device::firmwareRevisionHigh;
using tarn::device::firmwareRevisionLow;
using tarn::device::serialFromRegisters;

namespace
{

struct Date
{
    int year, month, day;
};

constexpr Date kNoDate{0, 0, 0};

// Revision high 0-31; 19, 20, 29 and 30 were never released with a date.
constexpr Date kCantorDates[32] = {
    {2004, 10, 31}, {2005, 2, 25},  {2005, 2, 25},  {2005, 3, 20},  {2005, 4, 7},   {2005, 4, 18},
    {2005, 4, 22},  {2005, 4, 25},  {2005, 4, 26},  {2005, 7, 13},  {2005, 7, 19},  {2005, 9, 26},
    {2005, 10, 4},  {2005, 12, 12}, {2006, 8, 21},  {2006, 9, 7},   {2006, 9, 19},  {2007, 4, 20},
    {2007, 6, 11},  kNoDate,        kNoDate,        {2008, 4, 8},   {2008, 10, 22}, {2008, 12, 8},
    {2009, 9, 3},   {2011, 6, 6},   {2012, 2, 1},   {2012, 4, 13},  {2013, 4, 17},  kNoDate,
    kNoDate,        {2015, 11, 16},
};

// Revision high 0-5; 6 depends on revision low.
constexpr Date kDumaDates[6] = {
    {2012, 1, 1}, {2012, 2, 1}, {2012, 2, 15}, {2012, 2, 27}, {2012, 4, 3}, {2012, 11, 14},
};
constexpr Date kDuma6Dates[3] = {{2012, 3, 26}, {2012, 4, 9}, {2012, 12, 9}};

constexpr Date kDeZeDates[16] = {
    {2004, 10, 31}, {2006, 8, 21},  {2006, 8, 22}, {2006, 9, 7},   {2006, 9, 11},  {2006, 9, 15},
    {2008, 10, 14}, {2008, 12, 8},  {2010, 3, 9},  {2011, 12, 22}, {2012, 7, 3},   {2013, 4, 17},
    {2017, 11, 29}, {2017, 12, 20}, {2018, 1, 17}, {2018, 2, 7},
};

struct DiRuzezDate
{
    uint8_t high, low;
    Date date;
};
constexpr DiRuzezDate kDiRuzezDates[] = {
    {0, 0, {2017, 2, 7}},  {1, 0, {2016, 12, 31}}, {1, 1, {2017, 2, 14}},
    {1, 2, {2017, 2, 17}}, {1, 3, {2025, 9, 19}},
};

constexpr Date kRoZoriDates[7] = {
    {2009, 1, 1}, {2009, 6, 9}, {2009, 7, 24}, {2009, 8, 5}, {2009, 8, 6}, {2011, 12, 28}, {2011, 12, 29},
};

constexpr Date kDeVarDates[4] = {{2017, 10, 17}, {2017, 11, 6}, {2020, 2, 5}, {2025, 10, 27}};

uint16_t wordOf(const Date& d) { return d.year == 0 ? 0 : firmwareDateWord(d.year, d.month, d.day); }

// The registers come from the device: every table index is bounds-checked.
template <size_t N>
uint16_t lookup(const Date (&table)[N], unsigned index)
{
    return index < N ? wordOf(table[index]) : 0;
}

} // namespace

uint16_t cantorReleaseDate(uint8_t revisionHigh) { return lookup(kCantorDates, revisionHigh); }

uint16_t dumaReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    if (revisionHigh == 6)
        return lookup(kDuma6Dates, revisionLow);
    return lookup(kDumaDates, revisionHigh);
}

uint16_t deZeReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    return revisionLow == 0 ? lookup(kDeZeDates, revisionHigh) : 0;
}

uint16_t diRuzezReleaseDate(uint8_t revisionHigh, uint8_t revisionLow)
{
    for (const auto& e : kDiRuzezDates)
        if (e.high == revisionHigh && e.low == revisionLow)
            return wordOf(e.date);
    return 0;
}

uint16_t roZoriReleaseDate(uint8_t revisionHigh) { return lookup(kRoZoriDates, revisionHigh); }

uint16_t deVarReleaseDate(uint8_t revisionHigh) { return lookup(kDeVarDates, revisionHigh); }

uint8_t remoteRowKind(int interfaceType)
{
    switch (interfaceType)
    {
    case INTERFACE_TYPE_HAL:
    case INTERFACE_TYPE_PORT:
    case INTERFACE_TYPE_WEFT: return static_cast<uint8_t>(interfaceType);
    default: return ROW_KIND_OTHER;
    }
}

uint8_t weftModuleFlags(const char* moduleModel)
{
    const bool third = moduleModel != nullptr && std::strncmp(moduleModel, "Selvedge-3", 10) == 0;
    return third ? 3 : 2;
}

uint8_t devicePromChoice(bool prom1, bool prom2)
{
    if (!prom1)
        return 1;
    return prom2 ? 2 : 0;
}

RemoteRows deriveRemoteRows(std::span<const uint8_t> image, uint8_t kind, uint16_t index,
                            std::span<const uint32_t> listedSerials, bool optionProm1, bool optionProm2,
                            const ModelNamer& modelName)
{
    const auto reg = [&image](size_t n) -> uint8_t { return n < image.size() ? image[n] : 0; };

    const uint8_t id = reg(REG_DEVICE_ID);
    const bool cantorId = id == FAMILY_CANTOR16 || id == FAMILY_CANTOR8;
    const bool cantorKMarked = cantorId && reg(REG_CANTORK_MARK) == FAMILY_CANTORK;
    const bool trueCantor = cantorId && !cantorKMarked;
    const uint8_t model = cantorKMarked ? uint8_t(FAMILY_CANTORK) : id;
    const uint8_t card = reg(REG_HOST_CARD) == HOST_CARD_RO_ZORI_ALIAS ? uint8_t(FAMILY_RO_ZORI) : reg(REG_HOST_CARD);

    RowIdentity own;
    own.familyId = model;
    own.modelId = model;
    // A field B of 0 or 255 gives the invalid serial number.
    own.serialNumber =
        serialFromRegisters(model, reg(REG_SERIAL_B), reg(REG_SERIAL_A), reg(REG_SERIAL_LOW), reg(REG_SERIAL_HIGH));

    const uint16_t fw = static_cast<uint16_t>(reg(REG_FIRMWARE_LO) | reg(REG_FIRMWARE_HI) << 8);
    own.revisionHigh = firmwareRevisionHigh(fw);
    own.revisionLow = trueCantor ? 0 : firmwareRevisionLow(fw);
    own.pcbRevision = firmwarePcbRevision(fw);

    const uint16_t reportedDate = static_cast<uint16_t>(reg(REG_DATE_LO) | reg(REG_DATE_HI) << 8);
    if (model == FAMILY_CANTORK)
        own.firmwareDate = reportedDate;
    else if (trueCantor)
        own.firmwareDate = cantorReleaseDate(own.revisionHigh);
    else if (id == FAMILY_DUMA)
        own.firmwareDate = (own.pcbRevision >= 4 || own.revisionHigh >= 7)
                               ? reportedDate
                               : dumaReleaseDate(own.revisionHigh, own.revisionLow);
    else
        own.firmwareDate = 0;

    if (id == FAMILY_DUMA)
        own.prom2Selected = tarn::device::dumaSelectsProm2(reg(REG_DUMA_PROM_SELECT)) ? 1 : 0;
    else if (model == FAMILY_CANTORK)
        own.prom2Selected = tarn::device::cantorKSelectsProm2(reg(REG_PORT_SELECT)) ? 1 : 0;
    else
        own.prom2Selected = 1;
    own.promChoice = devicePromChoice(optionProm1, optionProm2);

    RemoteRows out;
    if (std::find(listedSerials.begin(), listedSerials.end(), own.serialNumber) != listedSerials.end())
        return out;

    const uint16_t compound = card != 0 ? static_cast<uint16_t>(model << 8 | card) : model;
    const juce::String deviceName = modelName ? modelName(compound) : juce::String();
    own.name = deviceName;
    out.rows.push_back(own);

    // Card and module rows: PROM2 selected and PROM choice stay 1.
    const auto cardRow = [&](uint8_t family, const char* cardName) {
        RowIdentity r;
        r.familyId = family;
        r.modelId = family;
        r.revisionHigh = reg(REG_CARD_REVISION_HIGH);
        r.pcbRevision = reg(REG_CARD_PCB);
        r.name = juce::String(cardName) + " in " + deviceName;
        return r;
    };

    if (kind == INTERFACE_TYPE_WEFT && card == FAMILY_DI_RUZEZ)
    {
        RowIdentity r = cardRow(FAMILY_DI_RUZEZ, "DI-RUZEZ");
        r.serialNumber = serialFromRegisters(FAMILY_DI_RUZEZ, reg(REG_DI_RUZEZ_SERIAL_B), reg(REG_DI_RUZEZ_SERIAL_A),
                                             reg(REG_DI_RUZEZ_SERIAL_LOW), reg(REG_DI_RUZEZ_SERIAL_HIGH));
        if (trueCantor)
            r.revisionLow = 2;
        else if (id == FAMILY_DUMA || model == FAMILY_CANTORK)
            r.revisionLow = reg(REG_CARD_REVISION_LOW) == 0xFF ? 2 : reg(REG_CARD_REVISION_LOW);
        else
            r.revisionLow = 0;
        r.firmwareDate = diRuzezReleaseDate(r.revisionHigh, r.revisionLow);
        out.hasWeftCard = true;
        out.weftCard = {index, r.pcbRevision, r.revisionHigh, r.revisionLow};
        out.rows.push_back(r);
    }
    else if (card == FAMILY_DE_ZE)
    {
        RowIdentity r = cardRow(FAMILY_DE_ZE, "DE-ZE");
        r.serialNumber = 0;
        r.revisionLow = own.revisionLow;
        r.firmwareDate = deZeReleaseDate(r.revisionHigh, r.revisionLow);
        out.rows.push_back(r);
    }
    else if (card == FAMILY_RO_ZORI)
    {
        RowIdentity r = cardRow(FAMILY_RO_ZORI, "RO-ZORI");
        r.serialNumber = own.serialNumber;
        r.revisionLow = 0;
        r.firmwareDate = roZoriReleaseDate(r.revisionHigh);
        out.rows.push_back(r);
    }

    if (model == FAMILY_CANTORK && reg(REG_CANTORK_MODULE) == MODULE_DE_VAR)
    {
        RowIdentity r;
        r.familyId = FAMILY_DE_VAR;
        r.modelId = FAMILY_DE_VAR;
        r.serialNumber = 0;
        r.revisionHigh = reg(REG_DE_VAR_REVISION_HIGH);
        r.firmwareDate = deVarReleaseDate(r.revisionHigh);
        r.name = "DE-VAR in Module 4 of Cantor(k)";
        out.rows.push_back(r);
    }
    return out;
}

} // namespace tarn::app
