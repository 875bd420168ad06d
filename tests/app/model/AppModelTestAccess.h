#pragma once

#include "app/model/AppModel.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tarn::app
{

// The model's one test seam: what a test stands in or arranges that the
// services and the commands do not reach (offers and rows of its own, a
// worker of its own, the download slot's requests, the local files'
// hasher). Only tests include it; the product reaches the model through
// its commands and queries.
struct AppModelTestAccess
{
    struct State
    {
        FirmwareStore& library;
        FirmwareEntryList& firmwareEntries;
        ShownSession& session;
        bool& dumaTbFirmwareOk;
        uint32_t& lastRescanTime;
        ScanSchedule& scanSchedule;
        bool& scanHandedOver;
        bool& driverNoticeShown;
        UnattendedRun& unattended;
        std::function<void()>& quitRequest;
        std::unique_ptr<ScanThread>& scanThread;
        std::unique_ptr<ProgrammingThread>& programmingThread;
        std::unique_ptr<DownloadSlot>& downloadSlot;
        std::function<void(Press)>& programmingStart;
        // The session's listed rows themselves (a test takes rows away).
        OwnedList<DeviceRow>& listedRows;
    };

    // The rows-changed event, as the model sends it (after a test took rows away).
    static void rowsChanged(AppModel& m) { m.rowsChanged(); }

    static State of(AppModel& m)
    {
        return State{m.library,           m.firmwareEntries,   m.session,         m.dumaTbFirmwareOk,
                     m.lastRescanTime,    m.scanSchedule,      m.scanHandedOver,  m.driverNoticeShown,
                     m.unattended,        m.quitRequest,       m.scanThread,      m.programmingThread,
                     m.downloadSlot,      m.programmingStart,  m.session.listed};
    }

    // How the models made from now on hash the local files (nullptr: the product's).
    static DigestQueue::Hasher& localFileHasher() { return AppModel::localFileHasher; }
};

} // namespace tarn::app

// A test's hold on a model's state: modelState(model).session and so on.
inline tarn::app::AppModelTestAccess::State modelState(tarn::app::AppModel& model)
{
    return tarn::app::AppModelTestAccess::of(model);
}
