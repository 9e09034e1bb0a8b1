// Mains or battery, as systemd's ConditionACPower= tells them apart: the
// computer is on battery when it has a mains supply and none is online. A
// scheduled run asked to run on mains only waits for it instead of being
// skipped without a trace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvane {

inline constexpr const char* kPowerSupplies = "/sys/class/power_supply";

// True when a supply of type "Mains" is there and none is online.
bool OnBattery(const std::string& folder = kPowerSupplies);

enum class PowerWait { Mains, TimedOut, Cancelled };
// Looks again every `step` until the computer is on mains, `limit` has
// passed or `cancel` is set; a signal meant to cancel must interrupt the
// wait: `signalsAllowed` is the mask used while waiting (as for ppoll).
PowerWait WaitForMains(std::chrono::seconds limit, const std::atomic<bool>& cancel, const void* signalsAllowed,
                       std::chrono::seconds step = std::chrono::seconds(10),
                       const std::string& folder = kPowerSupplies);

// The record that a run of the set was put off for want of mains: when it
// was (seconds since the epoch), kept in the state folder until a run of the
// set starts. Nothing when there is none.
void RecordPutOff(const std::string& setPath, std::int64_t when);
void ClearPutOff(const std::string& setPath);
std::optional<std::int64_t> PutOffSince(const std::string& setPath);

}  // namespace zelvane
