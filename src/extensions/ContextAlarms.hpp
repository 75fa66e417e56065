#pragma once

// The alarms of one loaded extension in one environment (alarms.*): kept on disk, so that alarms
// set in an earlier run are due in this one too. Calls made before the kept alarms were read wait
// for them. Main thread only.

#include "extensions/RuntimeScripts.hpp"
#include "extensions/core/ExtensionAlarms.hpp"
#include "platform/Scheduler.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class KeptList;

class ContextAlarms {
public:
    // An alarm came due (its alarms.Alarm object).
    using Due = std::function<void(const nlohmann::json& alarm)>;

    // `minimumMinutes` gives the shortest delay and period an alarm may have.
    ContextAlarms(std::filesystem::path storageRoot, Uuid environmentId, std::string uniqueIdentifier,
                  std::string displayName, std::function<double()> minimumMinutes, Due due);
    ~ContextAlarms();
    ContextAlarms(const ContextAlarms&) = delete;
    ContextAlarms& operator=(const ContextAlarms&) = delete;

    // Reads the alarms an earlier run kept.
    void begin();
    void call(const std::string& api, const nlohmann::json& args, Reply reply);

private:
    static Task<void> read(std::weak_ptr<bool> alive, ContextAlarms* self);
    void answer(const std::string& api, const nlohmann::json& args, const Reply& reply);
    void keep();
    void arm();

    std::filesystem::path storageRoot_;
    Uuid environmentId_;
    std::string id_;
    std::string name_;
    std::function<double()> minimumMinutes_;
    Due due_;
    qx::AlarmSet alarms_;
    bool read_ = false;
    std::vector<std::function<void()>> waiting_;  // calls made before the kept alarms were read
    TimerHandle timer_;
    std::shared_ptr<KeptList> kept_;  // made at the first change
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
